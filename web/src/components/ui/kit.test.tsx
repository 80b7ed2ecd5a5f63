import { cleanup, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { drawsIcon } from "../../test/icons";
import { Checkbox, MenuItem } from "./kit";

afterEach(cleanup);

const none = () => {};

describe("the marks the kit draws are icons of the set", () => {
  it.each<[string, ReactElement, string | null]>([
    ["a ticked checkbox", <Checkbox checked label="x" onChange={none} />, "IconCheck"],
    ["an unticked checkbox", <Checkbox checked={false} label="x" onChange={none} />, null],
    ["a mixed checkbox (its dash is drawn by the sheet)", <Checkbox checked={false} mixed label="x" onChange={none} />, null],
    ["a checked menu item", <MenuItem checked onSelect={none}>Вручную</MenuItem>, "IconCheck"],
    ["an unchecked menu item", <MenuItem checked={false} onSelect={none}>Вручную</MenuItem>, null],
    ["a submenu item", <MenuItem submenu onSelect={none}>Добавить в…</MenuItem>, "IconChevronRight"],
  ])("%s", (_name, element, icon) => {
    const { container } = render(element);
    const control = container.firstElementChild!;
    // No glyph stands in for a pictogram.
    expect(control.textContent).not.toMatch(/[✓›▸▾⋯]/);
    if (icon) expect(drawsIcon(control, icon)).toBe(true);
    else expect(control.querySelector("svg")).toBeNull();
  });
});
