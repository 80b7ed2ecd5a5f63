// Real X input to the program's main window through xdotool: key presses and clicks that
// reach WebKit as a person's do, where WebDriver's own input would write into a field or
// fire DOM events directly and hide what the page does with each key.
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

export class XInput {
  constructor(program) {
    this.program = program;
  }

  // Finds the main window (the program's largest) and the screen point of the page's
  // origin, measured by moving the pointer over the page and reading where it landed.
  async attach() {
    const pid = this.program.program.child.pid;
    const windows = await waitFor(() => {
      try {
        return xdotool('search', '--onlyvisible', '--pid', pid).split('\n').filter(Boolean);
      } catch {
        return null;
      }
    }, 'the program has a visible X window');
    const geometry = (id) => Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    const sized = windows.map((id) => ({ id, ...geometry(id) })).sort((a, b) => b.WIDTH * b.HEIGHT - a.WIDTH * a.HEIGHT);
    this.window = sized[0];
    xdotool('windowfocus', this.window.id);
    await this.program.browser.execute(() => {
      window.__xprobe = null;
      window.addEventListener('mousemove', (e) => { window.__xprobe = { x: e.clientX, y: e.clientY }; });
    });
    const cx = this.window.X + Math.round(this.window.WIDTH / 2);
    const cy = this.window.Y + Math.round(this.window.HEIGHT / 2);
    let step = 0;
    let last = null;
    // A move the driver made in the page, or one still on its way, reads as the X pointer's
    // and put the origin off the screen: an origin is taken once two moves agree on it.
    this.origin = await waitFor(async () => {
      // A move to where the pointer already is sends no event: alternate between two points.
      step = 1 - step;
      xdotool('mousemove', cx + step, cy);
      const seen = await this.program.browser.execute(() => {
        const p = window.__xprobe;
        window.__xprobe = null;
        return p;
      });
      if (!seen) return null;
      const origin = { x: cx + step - seen.x, y: cy - seen.y };
      const agreed = last && last.x === origin.x && last.y === origin.y;
      last = origin;
      return agreed ? origin : null;
    }, 'the page sees the X pointer');
    return this;
  }

  // The centre of the first element matching `selector`, scrolled into view, in page
  // coordinates; `dy` moves the point down from the element's top instead. Taken once the
  // page stands still (see `steady`).
  async pointOf(selector, dy = null) {
    return this.steady(() => this.program.browser.execute((s, d) => {
      const el = document.querySelector(s);
      if (!el) return null;
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(d === null ? r.top + r.height / 2 : r.top + d) };
    }, selector, dy), `${selector} stands still on the page`);
  }

  // The point `measure` reads in the page, once nothing moves it: no animation or
  // transition that ends is running, and two readings agree. A point read while the task
  // panel slides in lies up to 24 px right of where the panel comes to rest, and a press
  // handled after the slide landed on the box beside the one aimed at.
  async steady(measure, what) {
    let last = null;
    return waitFor(async () => {
      const now = await measure();
      const moving = await this.program.browser.execute(() => document.getAnimations()
        .some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity));
      const still = now && !moving && last && now.x === last.x && now.y === last.y;
      last = now;
      return still && now;
    }, what);
  }

  moveTo({ x, y }) {
    const at = { x: this.origin.x + x, y: this.origin.y + y };
    if (at.x < 0 || at.y < 0) throw new Error(`the page's ${x},${y} lies off the screen at ${at.x},${at.y} (the page's origin taken at ${this.origin.x},${this.origin.y})`);
    xdotool('mousemove', at.x, at.y);
  }

  click(point, times = 1, button = 1) {
    this.moveTo(point);
    xdotool('click', '--repeat', times, '--delay', 90, button);
  }

  // The first button held down at `point`.
  press(point) {
    this.moveTo(point);
    xdotool('mousedown', 1);
  }

  // A press at `from` (unless `pressed` says it was made there already), a move in a few
  // steps, and the release at `to`, as a hand drags.
  async drag(from, to, steps = 4, { pressed = false } = {}) {
    if (!pressed) this.press(from);
    for (let i = 1; i <= steps; i += 1) {
      await new Promise((r) => setTimeout(r, 40));
      this.moveTo({ x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: Math.round(from.y + ((to.y - from.y) * i) / steps) });
    }
    await new Promise((r) => setTimeout(r, 40));
    xdotool('mouseup', 1);
  }

  type(text) {
    xdotool('windowfocus', this.window.id);
    xdotool('type', '--delay', 60, text);
  }

  key(name) {
    xdotool('key', name);
  }
}
