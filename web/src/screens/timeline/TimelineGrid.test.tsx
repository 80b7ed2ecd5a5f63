import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { hourHeight, itemKey, layoutIntervalItems, type TimelineSegment } from "../../lib/timeline";
import type { WindowItem } from "../../lib/api";
import { windowItem } from "../../test/records";
import { setTestZone } from "../../test/testZone";
import { TimelineGrid } from "./TimelineGrid";

setTestZone();
afterEach(cleanup);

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
