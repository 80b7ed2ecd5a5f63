// The focus mini page: a pill with the running session's name, a clock kept here from the
// session's start and pauses, and pause and stop buttons. A click on the pill opens the main
// window, a drag moves this one, a right click offers to hide it. The session is read again
// only when the core reports a change, never once a second.
import { type ChangeKind, type FocusSession, commands, events } from "../lib/api";
import { themeFrom } from "../lib/appearance";
import { formatClock, isPaused, meditationRemaining, sessionElapsed } from "../lib/focusTime";
import { getCurrentWindow } from "../lib/window";
import { followAnchor } from "../components/floating";
import "../styles/mini.css";

// How far a press may move, in screen pixels, before it becomes a window drag.
export const DRAG_THRESHOLD = 4;

type Session = Pick<FocusSession, "kind" | "taskTitle" | "startedAt" | "endedAt" | "pausedAt" | "pausedMs" | "targetMs">;

export function sessionTitle(session: Pick<Session, "kind" | "taskTitle">): string {
  const title = session.taskTitle?.trim();
  if (title) return title;
  return session.kind === "meditation" ? "Медитация" : "Фокус";
}

// A meditation of a chosen length counts down to zero; everything else counts up.
export function shownMs(session: Session, now: number): number {
  const elapsed = sessionElapsed(session, now);
  if (session.kind === "meditation" && session.targetMs !== null) return meditationRemaining(session.targetMs, elapsed);
  return elapsed;
}

async function readRunning(): Promise<FocusSession | null> {
  try {
    const r = await commands.focusRunning();
    return r.status === "ok" ? r.data : null;
  } catch {
    return null;
  }
}

async function readTheme(): Promise<string | null> {
  const r = await commands.settingsGet("appearance.theme");
  if (r.status === "error") throw new Error(r.error.message);
  return r.data;
}

// Every answer but the running session's is ignored: the next change or tick shows the truth.
function send(call: () => Promise<unknown>): void {
  try {
    // The mini window has no room for a reason; the running session it redraws tells the outcome.
    call().catch(() => {});
  } catch {
    // A bridge that is gone changes nothing here.
  }
}

export type MiniPill = {
  load(): Promise<void>;
  render(): void;
  refreshTheme(): Promise<void>;
  dispose(): void;
};

export function createMiniPill(doc: Document, now: () => number = Date.now): MiniPill {
  const pill = doc.getElementById("pill")!;
  const menu = doc.getElementById("menu")!;
  const name = pill.querySelector<HTMLElement>(".name")!;
  const nameTitle = doc.createElement("span");
  const nameMark = doc.createElement("span");
  nameTitle.className = "title";
  nameMark.className = "mark";
  name.replaceChildren(nameTitle, nameMark);
  const clock = pill.querySelector<HTMLElement>(".clock")!;
  const pause = pill.querySelector<HTMLButtonElement>(".act.pause")!;
  const stop = pill.querySelector<HTMLButtonElement>(".act.stop")!;
  const win = doc.defaultView!;

  let session: FocusSession | null = null;
  let press: { x: number; y: number } | null = null;

  // The buttons' tips are the page's own: the web view's tooltip keeps the text it took at
  // the pointer's last move, so after a click that turns pause into resume it still read
  // «Пауза» while the pointer rested. The buttons' empty titles keep the pill's off them.
  // The window is as small as the pill, so a tip stands in the strip above its button, over
  // the pill's edge and clear of the name and the clock, which stay readable under it.
  const tip = doc.createElement("div");
  tip.className = "tip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.appendChild(tip);
  let tipOf: HTMLElement | null = null;
  let stopTip: (() => void) | null = null;
  const hideTip = () => {
    stopTip?.();
    stopTip = null;
    tipOf = null;
    tip.hidden = true;
  };
  const showTip = (button: HTMLElement) => {
    hideTip();
    tipOf = button;
    tip.textContent = button.getAttribute("aria-label");
    tip.hidden = false;
    stopTip = followAnchor(button, tip, { placement: "top-end", gap: 1, margin: 0, flips: false, hides: true }, hideTip);
  };
  for (const button of [pause, stop]) {
    button.addEventListener("pointerenter", () => showTip(button));
    button.addEventListener("pointerleave", hideTip);
  }

  const render = () => {
    // Without a session the pill keeps what it showed last, until the shell hides the window.
    if (!session) return;
    const paused = isPaused(session);
    pill.classList.toggle("paused", paused);
    pause.classList.toggle("resume", paused);
    const label = paused ? "Продолжить" : "Пауза";
    pause.setAttribute("aria-label", label);
    if (tipOf === pause) tip.textContent = label;
    // The title gives way to the pause mark: a long one ends in an ellipsis before « · пауза».
    nameTitle.textContent = sessionTitle(session);
    nameMark.textContent = paused ? " · пауза" : "";
    clock.textContent = formatClock(shownMs(session, now()));
  };

  const load = async () => {
    session = await readRunning();
    render();
  };

  const refreshTheme = () =>
    readTheme().then(
      (value) => doc.documentElement.setAttribute("data-theme", themeFrom(value)),
      () => {},
    );

  const onButton = (e: Event) => (e.target as Element | null)?.closest(".act") ?? null;

  pill.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || onButton(e)) return;
    press = { x: e.screenX, y: e.screenY };
  });
  pill.addEventListener("pointermove", (e) => {
    if (!press || (e.buttons & 1) === 0) return;
    if (Math.hypot(e.screenX - press.x, e.screenY - press.y) < DRAG_THRESHOLD) return;
    press = null;
    send(() => getCurrentWindow().startDragging());
  });
  pill.addEventListener("pointerup", (e) => {
    if (press && !onButton(e)) send(() => commands.focusMiniOpen());
    press = null;
  });

  pause.addEventListener("click", () => {
    if (!session) return;
    send(() => (isPaused(session) ? commands.focusResume() : commands.focusPause()));
  });
  stop.addEventListener("click", () => send(() => commands.focusStop()));

  const showPill = () => {
    menu.hidden = true;
    pill.hidden = false;
  };
  pill.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    press = null;
    hideTip();
    pill.hidden = true;
    menu.hidden = false;
  });
  menu.addEventListener("contextmenu", (e) => e.preventDefault());
  menu.addEventListener("click", (e) => {
    const option = (e.target as Element | null)?.closest<HTMLElement>("[data-hide]");
    if (!option) return;
    showPill();
    send(() => commands.focusMiniHide(option.dataset.hide === "forever"));
  });
  menu.addEventListener("pointerleave", showPill);
  doc.addEventListener("keydown", (e) => {
    if (e.key === "Escape") showPill();
  });

  const hasKind = (kinds: readonly ChangeKind[], ...wanted: ChangeKind[]) => kinds.some((k) => wanted.includes(k));
  let unlisten: (() => void) | null = null;
  let disposed = false;
  events.coreChanged
    .listen((e) => {
      if (hasKind(e.payload.kinds, "focusSessions", "tasks")) void load();
      if (hasKind(e.payload.kinds, "settings")) void refreshTheme();
    })
    .then((stopListening) => {
      if (disposed) stopListening();
      else unlisten = stopListening;
    })
    // Without the bridge's events the window still redraws every second from its last read.
    .catch(() => {});

  const tick = win.setInterval(render, 1000);
  void load();
  void refreshTheme();

  return {
    load,
    render,
    refreshTheme,
    dispose: () => {
      disposed = true;
      win.clearInterval(tick);
      unlisten?.();
      hideTip();
      tip.remove();
    },
  };
}

if (typeof document !== "undefined" && document.getElementById("pill") && !import.meta.env.VITEST) {
  createMiniPill(document);
}
