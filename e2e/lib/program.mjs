// Starting the real program on a fresh data folder and driving its main page.
//
// The program runs with the test-only flag "--automation" and WEBKIT_INSPECTOR_SERVER
// on a loopback port; WebKitWebDriver connects to it there (--target), so the test
// starts the process itself and sees its exit code. DISPLAY and the private session
// bus come from scripts/e2e.sh.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { remote } from 'webdriverio';
import { waitFor } from './harness.mjs';
import { stacksOfDriven } from './stacks.mjs';

export const programPath = process.env.PLAVO_PROGRAM;

// A loopback port for the program's inspector or the driver to listen on. Not one the
// kernel picks for port 0: between the test's check and the program's own bind, a start
// under load taking seconds, any other process listening on port 0 could be given the same
// one, and the program then failed to start ("Address already in use"). The ports below the
// kernel's range for that (32768 up unless set otherwise) go only to who names them, and
// each shard names them from a slice of its own, found by its display: displays are never
// shared, also between runs on one machine, where slices found by the shard's number in its
// run were, and a program of one run bound the port another's had just found free.
const SHARD_PORTS = 500;
const slice = Number(/:(\d+)/.exec(process.env.DISPLAY ?? '')?.[1] ?? process.env.PLAVO_E2E_SHARD ?? 0);
const firstPort = 20000 + (slice % 24) * SHARD_PORTS;

function canListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

async function freePort() {
  for (let i = 0; i < 100; i++) {
    const port = firstPort + Math.floor(Math.random() * SHARD_PORTS);
    if (await canListen(port)) return port;
  }
  throw new Error(`no free port in ${firstPort}–${firstPort + SHARD_PORTS - 1}`);
}

async function waitForPort(port, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`nothing listens on 127.0.0.1:${port}`);
}

// A child process with its exit awaited once.
function track(child) {
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited };
}

export class Program {
  constructor() {
    this.home = mkdtempSync(path.join(os.tmpdir(), 'plavo-e2e-'));
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.home, 'data'),
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      XDG_CACHE_HOME: path.join(this.home, 'cache'),
      NO_AT_BRIDGE: '1',
    };
    this.stderr = '';
  }

  get dataDir() {
    return path.join(this.env.XDG_DATA_HOME, 'com.quembly.app');
  }

  // Starts the program and a WebDriver session on its main page.
  async start(extraArgs = []) {
    // A program or driver that ends while the checks still drive it says how: a check that
    // finds its session gone then shows whether the program crashed or was ended.
    const said = (who) => ({ code, signal }) => {
      if (!this.stopping) process.stderr.write(`     ${who} ended: ${signal ? `signal ${signal}` : `code ${code}`}\n`);
    };
    // Under a faked clock a start could hang for good: libfaketime 0.9.10 (Debian 12)
    // deadlocked in its pthread_cond_destroy, which Xlib calls as it opens the display,
    // until scripts/e2e.sh kept those calls from it (e2e/lib/plain-condvars.c). A start
    // under the faked clock that still does not listen is said, with where it stood, ended
    // and made once more; at the real clock a start that does not listen fails.
    const faked = !!process.env.FAKETIME;
    let inspectorPort;
    for (let attempt = 1; ; attempt++) {
      this.stopping = false;
      inspectorPort = await freePort();
      const program = spawn(programPath, ['--automation', ...extraArgs], {
        env: { ...this.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
        stdio: ['ignore', 'inherit', 'pipe'],
      });
      program.stderr.on('data', (d) => { this.stderr += d; process.stderr.write(d); });
      this.program = track(program);
      this.program.exited.then(said('the program'));
      try {
        await waitForPort(inspectorPort, 15000);
        break;
      } catch (error) {
        if (!faked || attempt > 1 || this.program.child.exitCode !== null || this.program.child.signalCode !== null) throw error;
        process.stderr.write(`     the program did not listen within 15 s under the faked clock: started again; it stood at\n${
          stacksOfDriven().map((line) => `       ${line}\n`).join('')}`);
        this.stopping = true;
        program.kill('SIGKILL');
        await this.program.exited;
      }
    }

    const driverPort = await freePort();
    this.driver = track(spawn('WebKitWebDriver', [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
      env: this.env,
      stdio: ['ignore', 'ignore', 'inherit'],
    }));
    this.driver.exited.then(said('its WebDriver'));
    await waitForPort(driverPort, 10000);
    this.driverPort = driverPort;
    await this.#connect();
    return this;
  }

  async #connect() {
    this.browser = await remote({
      hostname: '127.0.0.1',
      port: this.driverPort,
      logLevel: 'error',
      connectionRetryCount: 1,
      capabilities: { browserName: 'Plavo' },
    });
  }

  // A new WebDriver session on the running program: the one before ends with the page
  // process it drove.
  async reconnect() {
    try { await this.browser?.deleteSession(); } catch { /* ended with its page */ }
    await this.#connect();
  }

  // Another start of the same installation, as a user would run it.
  async startAgain(args = [], cwd = undefined) {
    const later = track(spawn(programPath, args, { env: this.env, stdio: 'ignore', cwd }));
    const timeout = setTimeout(() => later.child.kill('SIGKILL'), 15000);
    const result = await later.exited;
    clearTimeout(timeout);
    return result;
  }

  // Quits as a user does from the tray menu and waits for the process to end; the
  // command's answer may never come, since the program is on its way out.
  async quit(timeoutMs = 10000) {
    this.browser.executeAsync(function (done) {
      window.__PLAVO__.invoke('tray_menu', { action: 'quit' }).catch(() => {});
      done();
    }).catch(() => {});
    return this.#awaitExit(timeoutMs, `the program did not quit within ${timeoutMs} ms`);
  }

  // Waits for the program to end by itself, as after a close that quits, within `timeoutMs`.
  async exit(timeoutMs = 10000) {
    return this.#awaitExit(timeoutMs, `the program did not end within ${timeoutMs} ms`);
  }

  // Ends the program as a closing desktop session does (SIGTERM) and waits for it.
  async terminate(timeoutMs = 10000) {
    this.program.child.kill('SIGTERM');
    return this.#awaitExit(timeoutMs, `the program did not end within ${timeoutMs} ms of SIGTERM`);
  }

  // Waits for the program to end on its own, then closes the driver session.
  async #awaitExit(timeoutMs, failure) {
    const exit = await Promise.race([this.program.exited, new Promise((r) => setTimeout(() => r(null), timeoutMs))]);
    this.stopping = true;
    try { await this.browser.deleteSession(); } catch { /* the program is gone */ }
    this.driver.child.kill('SIGTERM');
    await this.driver.exited;
    this.browser = undefined;
    this.driver = undefined;
    if (!exit) throw new Error(failure);
    return exit;
  }

  // Runs an invoke in the page; resolves to {ok, value} or {ok:false, error}.
  async invoke(command, args = {}) {
    // The driver reads a script result with an "error" key as a failure of the
    // script, so the page side names it "failure".
    const answer = await this.browser.executeAsync(function (command, args, done) {
      window.__PLAVO__.invoke(command, args).then(
        (value) => done({ ok: true, value }),
        (failure) => done({ ok: false, failure }),
      );
    }, command, args);
    return answer.ok ? answer : { ok: false, error: answer.failure };
  }

  // The command's value; a refusal throws with the command's name and the error.
  async call(command, args = {}) {
    const r = await this.invoke(command, args);
    if (!r.ok) throw new Error(`${command}: ${JSON.stringify(r.error)}`);
    return r.value;
  }

  // Opens a section from the sidebar as a user would, once its entry is there.
  async goTo(title) {
    await waitFor(() => this.browser.execute((t) => {
      const entry = [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-item')].find((b) => b.textContent.trim().startsWith(t));
      entry?.click();
      return !!entry;
    }, title), `the section ${title}`);
  }

  // Shows the Timeline's week, by its «7 дней» button.
  async showTimelineWeek() {
    await waitFor(() => this.browser.execute(() => {
      const seven = [...document.querySelectorAll('.timeline .head button')]
        .find((b) => [b.textContent.trim(), b.getAttribute('aria-label'), b.getAttribute('title')].includes('7 дней'));
      seven?.click();
      return !!seven;
    }), 'the week view');
  }

  // Makes a sketch in the open Sketches screen by its button (the empty catalogue's, or the
  // card after the sketches), waits for its drawing editor and answers the new sketch's id.
  async newSketch() {
    const list = () => this.call('sketches', { query: null, sort: 'updated', descending: true });
    const before = (await list()).map((s) => s.id);
    await waitFor(() => this.browser.execute(() => {
      const button = document.querySelector('button.sk-new') ??
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Новый эскиз');
      button?.click();
      return !!button;
    }), 'the new sketch button');
    await waitFor(() => this.browser.execute(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the drawing editor is shown', 20000);
    return (await list()).find((s) => !before.includes(s.id)).id;
  }

  // Opens the Calendar and waits for today's day in its grid: on the current month it opens
  // on weeks that hold today, on the last days of a month of six weeks too, as «Сегодня»
  // shows them. The narrow pager holds today's week anyway.
  async goToCalendarToday() {
    await this.goTo('Календарь');
    const now = new Date();
    const key = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    await waitFor(() => this.browser.execute((k) => !!document.querySelector('.screen.calendar.phone') || !!document.querySelector(`.screen.calendar .mg [data-day="${k}"]`), key),
      `today, ${key}, in the calendar it opens on`);
  }

  // The Calendar with `day` open in its day pane: today's month, or the one before or after
  // it where `day` is not among its weeks (a check's seeded day, when the run has passed
  // midnight since).
  async goToCalendarDay(day) {
    await this.goToCalendarToday();
    const key = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
    const cell = () => this.browser.execute((k) => !!document.querySelector(`.screen.calendar .mg [data-day="${k}"]`), key);
    if (!await cell()) {
      const label = day < new Date() ? 'Назад' : 'Вперёд';
      await this.browser.execute((l) => document.querySelector(`.screen.calendar button[aria-label="${l}"]`).click(), label);
      await waitFor(cell, `${key} in the calendar`);
    }
    await this.browser.execute((k) => document.querySelector(`.screen.calendar .mg [data-day="${k}"]`).click(), key);
  }

  // The pids of the program's own page processes, every WebKitWebProcess below it, read
  // from /proc: a check holds them still (SIGSTOP) to make the page busy, so that input
  // queued meanwhile arrives with no render between, or ends them as a crash does.
  webProcesses() {
    const children = new Map();
    const names = new Map();
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const close = stat.lastIndexOf(')');
        const parent = Number(stat.slice(close + 2).split(' ')[1]);
        names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
        if (!children.has(parent)) children.set(parent, []);
        children.get(parent).push(Number(entry));
      } catch { /* ended while read */ }
    }
    const found = [];
    const walk = (pid) => {
      for (const child of children.get(pid) ?? []) {
        if (names.get(child)?.startsWith('WebKitWebProces')) found.push(child);
        walk(child);
      }
    };
    walk(this.program.child.pid);
    return found;
  }

  // Sets the window's size and waits until the page has taken it.
  async resize([width, height]) {
    await this.browser.setWindowSize(width, height);
    await waitFor(() => this.browser.execute((w, h) => window.innerWidth === w && window.innerHeight === h, width, height),
      `the window is ${width}×${height}`);
  }

  // A new task with the fields the pages leave empty, then its schedule when one is given.
  async createTask(title, schedule = null) {
    const task = await this.call('task_create', {
      task: { title, description: null, folderId: null, parentId: null, schedule: null, importance: null, color: null, showInCalendar: null, position: null },
    });
    if (schedule) await this.call('task_set_schedule', { id: task.id, schedule });
    return task;
  }

  async visibility() {
    return this.browser.execute(() => document.visibilityState);
  }

  async stop() {
    this.stopping = true;
    try { await this.browser?.deleteSession(); } catch { /* the program may be gone */ }
    this.driver?.child.kill('SIGTERM');
    if (this.program && this.program.child.exitCode === null && this.program.child.signalCode === null) {
      this.program.child.kill('SIGTERM');
      const timer = setTimeout(() => this.program.child.kill('SIGKILL'), 5000);
      await this.program.exited;
      clearTimeout(timer);
    }
    if (this.driver) await this.driver.exited;
    rmSync(this.home, { recursive: true, force: true });
  }
}

// Calls a method of the program's tray icon over the session bus, as a panel does.
export async function trayCall(method, x = 10, y = 10) {
  const gdbus = track(spawn('gdbus', ['call', '--session', '--dest', 'com.quembly.app', '--object-path',
    '/StatusNotifierItem', '--method', `org.kde.StatusNotifierItem.${method}`, String(x), String(y)],
  { stdio: ['ignore', 'ignore', 'inherit'] }));
  const { code } = await gdbus.exited;
  if (code !== 0) throw new Error(`gdbus ${method} failed with ${code}`);
}
