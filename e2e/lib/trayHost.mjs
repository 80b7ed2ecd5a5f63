// A stand-in for a desktop's tray host: it owns org.kde.StatusNotifierWatcher on the
// session bus, as a panel with a tray does, and reports each item that registers with it.
// Without one on the bus (stock GNOME), the program has no icon to come back by.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { waitFor } from './harness.mjs';

// Debian's own interpreter, where python3-gi installs (a python3 earlier on PATH may lack it).
const python = '/usr/bin/python3';

const watcher = `
import sys
from gi.repository import Gio, GLib

NODE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>""")
items = []

def say(line):
    print(line, flush=True)

def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "RegisterStatusNotifierItem":
        items.append(parameters.unpack()[0])
        say("registered " + items[-1])
    invocation.return_value(None)

def on_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)

def on_bus(connection, name):
    connection.register_object("/StatusNotifierWatcher", NODE.interfaces[0], on_call, on_property, None)

loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: say("owned"), lambda c, n: (say("lost"), loop.quit()))
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
loop.run()
`;

export class TrayHost {
  // Resolves once the host owns the name on the bus of `env` (the shard's when not given).
  async start(env = process.env) {
    this.lines = [];
    this.stderr = '';
    const child = spawn(python, ['-c', watcher], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stderr.on('data', (d) => { this.stderr += d; });
    readline.createInterface({ input: child.stdout }).on('line', (line) => this.lines.push(line));
    await waitFor(() => this.lines.includes('owned') || child.exitCode !== null, 'the tray host did not start');
    if (!this.lines.includes('owned')) throw new Error(`the tray host did not take its name: ${this.lines} ${this.stderr}`);
    return this;
  }

  // The bus names of the items that registered with this host, in order.
  registered() {
    return (this.lines ?? []).filter((l) => l.startsWith('registered ')).map((l) => l.slice('registered '.length));
  }

  // Gives the name up, as a panel that quits does.
  async stop() {
    if (!this.child || this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}
