// @vitest-environment node
import { describe, expect, it } from "vitest";
import { panelPlace } from "./panels";

describe("panelPlace", () => {
  it.each([
    ["a button well inside the body", 1200, 1000, 200],
    ["a button at the body's right edge", 1200, 1200, 8],
    ["a button 3 px from the edge", 1200, 1197, 8],
    ["a button past the edge", 1200, 1210, 8],
    ["a fractional position", 1200.4, 1100.1, 100],
  ])("%s", (_case, bodyRight, buttonRight, right) => {
    expect(panelPlace(bodyRight, buttonRight)).toEqual({ top: 8, right });
  });
});
