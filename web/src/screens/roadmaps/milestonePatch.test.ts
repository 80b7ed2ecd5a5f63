// @vitest-environment node
import { describe, expect, it } from "vitest";
import { milestonePatch } from "./milestonePatch";

describe("milestone patch", () => {
  it.each([
    { change: { title: "Запуск" }, sent: { title: "Запуск" } },
    { change: { color: null }, sent: { color: null } },
    { change: { canvasX: 1, canvasY: 2, canvasW: 300, canvasH: 200, title: undefined }, sent: { canvasX: 1, canvasY: 2, canvasW: 300, canvasH: 200 } },
  ])("sends only the changed keys: $sent", ({ change, sent }) => {
    expect(JSON.parse(JSON.stringify(milestonePatch(change)))).toEqual(sent);
  });
});
