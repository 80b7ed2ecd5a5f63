import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { dayKey } from "../../lib/dates";
import { initialState, useAppStore } from "../../lib/store";
import { setTestZone } from "../../test/testZone";
import { TimelineMiniMonth } from "./TimelineMiniMonth";

setTestZone();
afterEach(cleanup);
beforeEach(() => {
  const anchor = new Date(2025, 2, 12).getTime();
  useAppStore.setState({ ...initialState(anchor), anchor, mode: 3, month: new Date(2025, 2, 1).getTime() });
});

it("marks the shown days and moves the anchor and month to a pressed day", () => {
  render(<TimelineMiniMonth now={new Date(2025, 2, 12, 10).getTime()} />);
  const shown = screen.getAllByRole("button").filter((b) => b.classList.contains("wk"));
  expect(shown.map((b) => b.getAttribute("aria-label"))).toEqual(["12 марта", "13 марта", "14 марта"]);
  fireEvent.click(screen.getByRole("button", { name: "2 апреля" }));
  const s = useAppStore.getState();
  expect([dayKey(s.anchor), dayKey(s.month)]).toEqual(["2025-04-02", "2025-04-01"]);
});

it("notes the hovered task's days in its colour and pages the month", () => {
  render(<TimelineMiniMonth now={new Date(2025, 2, 12, 10).getTime()} />);
  act(() => useAppStore.getState().setHover({ title: "Йога", days: ["2025-03-03", "2025-03-10"], color: "sky" }));
  expect(screen.getByText(/Йога: 2 дня в марте/)).toBeTruthy();
  expect(screen.getByRole("button", { name: "3 марта" }).className).toContain("hl c-sky");
  fireEvent.click(screen.getByRole("button", { name: "Следующий месяц" }));
  expect(dayKey(useAppStore.getState().month)).toBe("2025-04-01");
});
