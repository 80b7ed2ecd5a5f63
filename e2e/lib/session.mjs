// A desktop session of its own for one program: a private session bus and an unlocked
// key store on it, as scripts/e2e.sh makes one per shard. The program is one instance per
// session bus and keeps its account session and data key in the bus's key store under
// fixed names, so two installations that must not meet (two devices of one account, or a
// new user after a check that signed in) each need their own. The display stays shared.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function track(child) {
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export class DesktopSession {
  // A start that fails stops what it had started.
  async start() {
    try {
      return await this.#start();
    } catch (error) {
      await this.stop();
      throw error;
    }
  }

  async #start() {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'plavo-e2e-session-'));
    this.log = '';
    const bus = track(spawn('dbus-daemon', ['--session', '--nofork', '--print-address=3', `--address=unix:path=${path.join(this.dir, 'bus')}`],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
    this.bus = bus;
    bus.child.stderr.on('data', (d) => { this.log += d; });
    let printed = '';
    this.address = await Promise.race([
      new Promise((resolve) => bus.child.stdio[3].on('data', (d) => {
        printed += d;
        if (printed.includes('\n')) resolve(printed.split('\n')[0].trim());
      })),
      bus.exited.then(({ code }) => { throw new Error(`dbus-daemon exited with ${code}: ${this.log}`); }),
      pause(10000).then(() => { throw new Error('dbus-daemon gave no address'); }),
    ]);

    // The keyrings live in the session's folder; the password only unlocks the login one.
    const home = path.join(this.dir, 'keyring');
    mkdirSync(path.join(home, 'data'), { recursive: true });
    mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
    const keyring = track(spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: {
        ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_RUNTIME_DIR: path.join(home, 'run'),
        DBUS_SESSION_BUS_ADDRESS: this.address,
      },
      stdio: ['pipe', 'ignore', 'pipe'],
    }));
    this.keyring = keyring;
    keyring.child.stderr.on('data', (d) => { this.log += d; });
    keyring.child.stdin.end('plavo-e2e');
    const end = Date.now() + 10000;
    while (!(await this.#hasDefaultCollection())) {
      if (keyring.child.exitCode !== null) throw new Error(`gnome-keyring-daemon exited with ${keyring.child.exitCode}: ${this.log}`);
      if (Date.now() > end) throw new Error(`the key store did not come up: ${this.log}`);
      await pause(100);
    }
    return this;
  }

  // Asked only once the daemon owns the name: a call to a name nobody owns yet would
  // have the bus start a second, locked key store of its own.
  async #hasDefaultCollection() {
    const owned = await this.#gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets']);
    if (!owned?.includes('true')) return false;
    const alias = await this.#gdbus(['--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
      '--method', 'org.freedesktop.Secret.Service.ReadAlias', 'default']);
    return !!alias?.includes('/collection/');
  }

  #gdbus(args) {
    return new Promise((resolve) => {
      execFile('gdbus', ['call', '--session', ...args], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: this.address } },
        (error, stdout) => resolve(error ? null : stdout));
    });
  }

  // What a program started in this session needs in its environment.
  env() {
    return { DBUS_SESSION_BUS_ADDRESS: this.address };
  }

  async stop() {
    for (const part of [this.keyring, this.bus]) {
      if (!part || part.child.exitCode !== null || part.child.signalCode !== null) continue;
      part.child.kill('SIGTERM');
      const timer = setTimeout(() => part.child.kill('SIGKILL'), 5000);
      await part.exited;
      clearTimeout(timer);
    }
    this.keyring = undefined;
    this.bus = undefined;
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}
