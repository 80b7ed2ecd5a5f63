import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PageHeader } from "./PageHeader";
import { FloatingPanel } from "./FloatingPanel";
import { ScrollStrip, stripGeometry, stripKeyDelta } from "./ScrollStrip";
import { wheelSteps } from "./wheel";
import { clipInset, glideSteps } from "./glide";
import { SwipeRow, swipeIntent, swipeOffset } from "./SwipeRow";
import { emptyPickerText } from "./AttachTaskPicker";
import { EmptyWeekHint } from "./EmptyWeekHint";

const original = window.matchMedia;
function narrowWindow(narrow: boolean) {
  window.matchMedia = ((q: string) => ({ matches: narrow && q === "(max-width: 760px)", addEventListener() {}, removeEventListener() {} })) as never;
}
afterEach(() => {
  window.matchMedia = original;
});

describe("PageHeader", () => {
  const back = { label: "К списку", onBack: vi.fn(), caption: "Шаблоны" };
  it.each([
    [true, true, ["К списку"]],
    [true, false, ["Разделы"]],
    [false, true, []],
    [false, false, []],
  ])("narrow %s, back %s shows %j", (narrow, withBack, buttons) => {
    narrowWindow(narrow);
    render(<PageHeader title="Шаблоны" back={withBack ? back : undefined} />);
    expect(screen.queryAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(buttons);
  });

  it("draws the second narrow row only with nav or children", () => {
    narrowWindow(true);
    const { container, rerender } = render(<PageHeader title="Задачи" />);
    expect(container.querySelectorAll(".head-row")).toHaveLength(1);
    rerender(<PageHeader title="Задачи" nav={<span>nav</span>} />);
    expect(container.querySelectorAll(".head-row")).toHaveLength(2);
  });
});

describe("FloatingPanel", () => {
  it("closes on a press outside, not inside it, a menu or keepOn", () => {
    const onClose = vi.fn();
    render(
      <>
        <button className="opener">открыть</button>
        <div className="menu"><span>пункт</span></div>
        <span>снаружи</span>
        <FloatingPanel label="Выбор" onClose={onClose} keepOn=".opener"><span>внутри</span></FloatingPanel>
      </>,
    );
    for (const text of ["внутри", "пункт", "открыть"]) fireEvent.pointerDown(screen.getByText(text));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByText("снаружи"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("dialog", { name: "Выбор" }).className).toBe("pop3");
  });

  it("is a bottom sheet named by its label in narrow layout", () => {
    narrowWindow(true);
    render(<FloatingPanel label="Прикрепить к задаче" onClose={vi.fn()}><span>внутри</span></FloatingPanel>);
    const sheet = screen.getByRole("dialog", { name: "Прикрепить к задаче" });
    expect(sheet.classList.contains("bs")).toBe(true);
    expect(sheet.querySelector(".pop3")?.textContent).toBe("внутри");
  });

  it("Escape closes only the newest of two panels", () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <FloatingPanel label="Первая" onClose={first}>1</FloatingPanel>
        <FloatingPanel label="Вторая" onClose={second}>2</FloatingPanel>
      </>,
    );
    const other = vi.fn();
    document.addEventListener("keydown", other);
    act(() => { document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); });
    document.removeEventListener("keydown", other);
    expect([first.mock.calls.length, second.mock.calls.length, other.mock.calls.length]).toEqual([0, 1, 0]);
  });
});

describe("ScrollStrip", () => {
  it.each([
    [[0, 100, 10, 45], { span: 100, f: 0.1, room: 90, p: 0.5 }],
    [[0, 100, 10, 500], { span: 100, f: 0.1, room: 90, p: 1 }],
    [[-50, 100, 100, 0], { span: 100, f: 1, room: 0, p: 0 }],
    [[0, 0, 0, 0], { span: 1, f: 0, room: 1, p: 0 }],
  ])("geometry %j", (args, geometry) => {
    const [start, total, visible, value] = args;
    expect(stripGeometry(start, total, visible, value)).toEqual(geometry);
  });

  it.each([
    ["ArrowRight", "horizontal", 2], ["ArrowLeft", "horizontal", -2], ["ArrowDown", "horizontal", null],
    ["ArrowDown", "vertical", 2], ["PageUp", "vertical", -20], ["PageDown", "horizontal", 20],
  ] as const)("%s on a %s strip moves %s", (key, orientation, delta) => {
    expect(stripKeyDelta(key, orientation, 20)).toBe(delta);
  });

  it("is not drawn when the visible part covers the range; keys clamp to it", () => {
    const onScroll = vi.fn();
    const { container, rerender } = render(<ScrollStrip start={0} total={10} visible={10} value={0} onScroll={onScroll} label="Дни" />);
    expect(container.firstChild).toBeNull();
    rerender(<ScrollStrip start={0} total={100} visible={10} value={89} onScroll={onScroll} label="Дни" />);
    const bar = screen.getByRole("scrollbar", { name: "Дни" });
    expect(bar.getAttribute("aria-valuenow")).toBe("99");
    fireEvent.keyDown(bar, { key: "PageDown" });
    expect(onScroll).toHaveBeenCalledWith(90);
  });
});

describe("ScrollStrip pointer", () => {
  function strip(value: number, onScroll: (v: number) => void) {
    render(<ScrollStrip start={0} total={100} visible={10} value={value} onScroll={onScroll} label="Недели" />);
    const bar = screen.getByRole("scrollbar");
    bar.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 14, right: 200, bottom: 14, x: 0, y: 0, toJSON() {} });
    return { bar, thumb: bar.firstElementChild as HTMLElement };
  }

  it("dragging the thumb maps pointer travel onto the range and clamps", () => {
    const onScroll = vi.fn();
    const { thumb, bar } = strip(45, onScroll);
    fireEvent.pointerDown(thumb, { button: 0, pointerId: 4, clientX: 90 });
    expect(bar.className).toContain("drag");
    fireEvent.pointerMove(thumb, { pointerId: 4, clientX: 108 });
    fireEvent.pointerMove(thumb, { pointerId: 4, clientX: 1000 });
    fireEvent.pointerUp(thumb, { pointerId: 4 });
    expect(onScroll.mock.calls.map(([v]) => Math.round(v))).toEqual([54, 90]);
  });

  it("a press on the track pages towards the press", () => {
    const onScroll = vi.fn();
    const { bar } = strip(45, onScroll);
    fireEvent.pointerDown(bar, { button: 0, clientX: 10 });
    fireEvent.pointerDown(bar, { button: 0, clientX: 190 });
    expect(onScroll.mock.calls).toEqual([[35], [55]]);
  });
});

describe("wheel steps", () => {
  const e = (deltaY: number, extra: Partial<{ deltaX: number; deltaMode: number; ctrlKey: boolean; shiftKey: boolean }> = {}) =>
    ({ deltaX: 0, deltaY, deltaMode: 0, ctrlKey: false, shiftKey: true, ...extra });

  it("a touchpad's small deltas step once per 100 px", () => {
    let total = 0;
    const steps: number[] = [];
    for (let i = 0; i < 25; i++) {
      const r = wheelSteps(total, e(10), false)!;
      total = r.total;
      steps.push(...r.steps);
    }
    expect([steps, total]).toEqual([[1, 1], 50]);
  });

  it.each([
    ["line mode, 2.5 lines", e(2.5, { deltaMode: 1 }), true, [1]],
    ["deltaX when deltaY is 0", e(0, { deltaX: -250 }), false, [-1, -1]],
    ["Ctrl is left to the browser", e(300, { ctrlKey: true }), true, null],
    ["without Shift unless plain", e(300, { shiftKey: false }), false, null],
    ["plain without Shift", e(300, { shiftKey: false }), true, [1, 1, 1]],
  ])("%s", (_name, event, plain, steps) => {
    expect(wheelSteps(0, event, plain)?.steps ?? null).toEqual(steps);
  });
});

describe("glide", () => {
  const input = { enabled: true, position: 5, size: 7, maxStep: 3, axis: "x" as const, step: () => 100, nodes: () => [] };
  it.each([
    ["a step forward", { position: 4, size: 7 }, input, false, 1],
    ["a jump beyond maxStep", { position: 0, size: 7 }, input, false, 0],
    ["a size change", { position: 4, size: 3 }, input, false, 0],
    ["reduced motion", { position: 4, size: 7 }, input, true, 0],
    ["disabled", { position: 4, size: 7 }, { ...input, enabled: false }, false, 0],
    ["first render", null, input, false, 0],
  ])("%s", (_name, prev, current, reduced, steps) => {
    expect(glideSteps(prev, current, reduced)).toBe(steps);
  });
  it("clips the side it comes from", () => {
    expect([clipInset("x", 100), clipInset("x", -100), clipInset("y", 50)]).toEqual([
      "inset(0px 100px 0px 0px)", "inset(0px 0px 0px 100px)", "inset(0px 0px 50px 0px)",
    ]);
  });
});

describe("SwipeRow", () => {
  it.each([
    [9, 30, "scroll"], [30, 9, "swipe"], [9, 9, "undecided"], [-12, 11, "swipe"],
  ])("travel %i×%i is %s", (dx, dy, intent) => {
    expect(swipeIntent(dx, dy)).toBe(intent);
  });

  it.each([
    [200, true, false, 120], [-200, true, false, -12], [-200, true, true, -120], [50, false, true, 12],
  ])("offset for %i px", (dx, right, left, offset) => {
    expect(swipeOffset(dx, right, left)).toBe(offset);
  });

  it.each([
    [79, 0], [80, 1],
  ])("a swipe of %i px runs the action %i time(s)", (dx, runs) => {
    const run = vi.fn();
    render(<SwipeRow enabled right={{ label: "Готово", run }}><span>строка</span></SwipeRow>);
    const row = screen.getByText("строка");
    fireEvent.pointerDown(row, { pointerType: "touch", pointerId: 3, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(row, { pointerType: "touch", pointerId: 3, clientX: 100 + dx, clientY: 102 });
    fireEvent.pointerUp(row, { pointerType: "touch", pointerId: 3 });
    expect(run).toHaveBeenCalledTimes(runs);
  });

  it("ignores the mouse", () => {
    const run = vi.fn();
    render(<SwipeRow enabled right={{ label: "Готово", run }}><span>строка</span></SwipeRow>);
    const row = screen.getByText("строка");
    fireEvent.pointerDown(row, { pointerType: "mouse", clientX: 0, clientY: 0 });
    fireEvent.pointerMove(row, { pointerType: "mouse", clientX: 150, clientY: 0 });
    fireEvent.pointerUp(row, { pointerType: "mouse" });
    expect(run).not.toHaveBeenCalled();
  });
});

describe("texts of shared parts", () => {
  it.each([["", "Задач пока нет"], ["  ", "Задач пока нет"], [" отчёт ", "Задачи «отчёт» нет"]])("picker with %j", (q, text) => {
    expect(emptyPickerText(q)).toBe(text);
  });

  it("EmptyWeekHint defaults", () => {
    const onCreate = vi.fn();
    render(<EmptyWeekHint onCreate={onCreate} onDismiss={vi.fn()} />);
    expect(screen.getByRole("heading").textContent).toBe("Свободная неделя");
    fireEvent.click(screen.getByRole("button", { name: "Новая задача" }));
    expect(onCreate).toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Скрыть подсказку" })).toBeTruthy();
  });
});
