import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { hourHeight, itemKey, layoutIntervalItems, type TimelineSegment } from "../../lib/timeline";
import type { WindowItem } from "../../lib/api";
import { windowItem } from "../../test/records";
import { setTestZone } from "../../test/testZone";
import { TimelineGrid } from "./TimelineGrid";

setTestZone();
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const day = new Date(2025, 2, 12);
const at = (h: number, m = 0) => new Date(2025, 2, 12, h, m).getTime();

it("a block stretched and then moved before the stretch is read back moves as it is drawn", () => {
  const item = windowItem("walk", { kind: "interval", start_at: at(14), end_at: at(16) });
  const segments = layoutIntervalItems([item], [day]) as TimelineSegment<WindowItem>[];
  const onReschedule = vi.fn<(item: WindowItem, start: number, end: number) => Promise<boolean>>(() => Promise.resolve(true));
  const zoom = 1;
  const H = hourHeight(zoom);
  render(
    <TimelineGrid
      days={[day]} shown={1} segments={segments} zoom={zoom} now={at(9)} selected={itemKey(item)} totals={new Map()}
      focusFacts={false} onDragging={vi.fn()} onSelect={vi.fn()} onOpen={vi.fn()} onMenu={vi.fn()} onHover={vi.fn()}
      onCreate={vi.fn(() => Promise.resolve())} onReschedule={onReschedule} onZoom={vi.fn()}
    />,
  );
  // The grid's top is the page's: a pointer at y is y / H hours into the day.
  const drag = (target: Element, fromHour: number, toHour: number) => {
    fireEvent.pointerDown(target, { button: 0, pointerType: "mouse", clientX: 10, clientY: fromHour * H });
    fireEvent.pointerMove(window, { clientX: 10, clientY: toHour * H });
    fireEvent.pointerUp(window, { clientX: 10, clientY: toHour * H });
  };
  const block = document.querySelector(".tv-b")!;
  drag(block.querySelector(".rh")!, 14, 15);
  expect(onReschedule.mock.calls.map(([, s, e]) => [s, e])).toEqual([[at(15), at(16)]]);
  // The stretch is drawn where it was dropped; the grid's segments are still the old ones.
  drag(document.querySelector(".tv-b")!, 15.5, 16.5);
  expect(onReschedule.mock.calls.map(([, s, e]) => [s, e])).toEqual([[at(15), at(16)], [at(16), at(17)]]);
});

describe("a dropped block waits for the core's answer", () => {
  // The block of 14:00-16:00 is moved an hour down; the answer comes only when the test says.
  const item = windowItem("walk", { kind: "interval", start_at: at(14), end_at: at(16) });
  const zoom = 1;
  const H = hourHeight(zoom);
  const blockTop = () => parseFloat((document.querySelector(".tv-b") as HTMLElement).style.top);

  function dropAnHourLater(segmentsAfter?: WindowItem) {
    vi.useFakeTimers();
    let answer!: (made: boolean) => void;
    const onReschedule = vi.fn(() => new Promise<boolean>((settle) => (answer = settle)));
    const grid = (items: WindowItem[]) => (
      <TimelineGrid
        days={[day]} shown={1} segments={layoutIntervalItems(items, [day]) as TimelineSegment<WindowItem>[]} zoom={zoom}
        now={at(9)} selected={itemKey(item)} totals={new Map()} focusFacts={false} onDragging={vi.fn()} onSelect={vi.fn()}
        onOpen={vi.fn()} onMenu={vi.fn()} onHover={vi.fn()} onCreate={vi.fn(() => Promise.resolve())} onReschedule={onReschedule}
        onZoom={vi.fn()}
      />
    );
    const view = render(grid([item]));
    const block = document.querySelector(".tv-b")!;
    fireEvent.pointerDown(block, { button: 0, pointerType: "mouse", clientX: 10, clientY: 14.5 * H });
    fireEvent.pointerMove(window, { clientX: 10, clientY: 15.5 * H });
    fireEvent.pointerUp(window, { clientX: 10, clientY: 15.5 * H });
    expect(onReschedule).toHaveBeenCalledTimes(1);
    // Long past any placeholder's time, and a read of the old items meanwhile.
    act(() => vi.advanceTimersByTime(5000));
    view.rerender(grid([{ ...item }]));
    expect(blockTop()).toBe(15 * H);
    return { answer: (made: boolean) => act(async () => answer(made)), readBack: () => view.rerender(grid([segmentsAfter ?? item])) };
  }

  it("goes back when the change is refused", async () => {
    const dropped = dropAnHourLater();
    await dropped.answer(false);
    expect(blockTop()).toBe(14 * H);
  });

  it("stays at the drop when the change is made, until the read-back places it", async () => {
    const moved = windowItem("walk", { kind: "interval", start_at: at(15), end_at: at(17) });
    const dropped = dropAnHourLater(moved);
    await dropped.answer(true);
    expect(blockTop()).toBe(15 * H);
    dropped.readBack();
    expect(blockTop()).toBe(15 * H);
  });
});
