import type { ComponentType } from "react";
import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import * as icons from "./icons";

const all = Object.entries(icons).filter(([name]) => name.startsWith("Icon") && name !== "Icon") as Array<[string, ComponentType<icons.IconProps>]>;

describe("icon set", () => {
  it("holds a hundred icons", () => {
    expect(all).toHaveLength(100);
  });

  it.each(all)("%s is a hidden line drawing in the current colour", (_name, Component) => {
    const svg = render(<Component />).container.querySelector("svg")!;
    expect(svg.getAttribute("class")).toBe("ic");
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.textContent).toBe("");
    expect(svg.children.length).toBeGreaterThan(0);
  });

  it.each([
    ["IconStreak", "width", "14"],
    ["IconCheckBold", "stroke-width", "2.4"],
    ["IconHome", "width", "20"],
    ["IconHome", "stroke-width", "1.7"],
  ])("%s keeps %s %s", (name, attr, value) => {
    const Component = (icons as unknown as Record<string, ComponentType<icons.IconProps>>)[name];
    expect(render(<Component />).container.querySelector("svg")!.getAttribute(attr)).toBe(value);
  });

  it("given attributes override the defaults", () => {
    const svg = render(<icons.IconPlus width={14} className="x" strokeWidth={2} />).container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("class"), svg.getAttribute("stroke-width")]).toEqual(["14", "x", "2"]);
  });

  it("dot icons draw filled dots without stroke", () => {
    for (const Component of [icons.IconGrip, icons.IconMoreVertical, icons.IconMoreHorizontal]) {
      const g = render(<Component />).container.querySelector("g")!;
      expect([g.getAttribute("fill"), g.getAttribute("stroke")]).toEqual(["currentColor", "none"]);
    }
  });
});
