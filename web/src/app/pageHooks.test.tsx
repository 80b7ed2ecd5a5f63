import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { titleToLabel, useNoContextMenu, useTitlesAsLabels } from "./pageHooks";

describe("titles become labels", () => {
  it.each([
    { name: "an icon button without a name", html: '<button title="Удалить"><svg></svg></button>', label: "Удалить" },
    { name: "an element with text keeps its text as name", html: '<button title="Удалить">x</button>', label: null },
    { name: "an existing label wins", html: '<button title="Удалить" aria-label="Стереть"></button>', label: "Стереть" },
    { name: "an empty title gives no label", html: '<button title=""></button>', label: null },
  ])("$name", ({ html, label }) => {
    const box = document.createElement("div");
    box.innerHTML = html;
    const el = box.firstElementChild!;
    titleToLabel(el);
    expect(el.getAttribute("aria-label")).toBe(label);
    expect(el.hasAttribute("title")).toBe(false);
  });

  it("follows elements added later and titles changed later", async () => {
    function Probe() {
      useTitlesAsLabels();
      return null;
    }
    const early = document.createElement("span");
    early.title = "Раньше";
    document.body.appendChild(early);
    render(<Probe />);
    expect(early.getAttribute("aria-label")).toBe("Раньше");

    const later = document.createElement("div");
    later.innerHTML = '<i title="Позже"></i>';
    await act(async () => {
      document.body.appendChild(later);
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(later.firstElementChild!.getAttribute("aria-label")).toBe("Позже");

    await act(async () => {
      early.setAttribute("title", "Снова");
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(early.hasAttribute("title")).toBe(false);
    early.remove();
    later.remove();
  });
});

describe("context menu", () => {
  it("is left to the browser only in editable elements", () => {
    function Probe() {
      useNoContextMenu();
      return <div><input aria-label="поле" /><span>текст</span></div>;
    }
    const { container } = render(<Probe />);
    const open = (el: Element) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(open(container.querySelector("input")!)).toBe(false);
    expect(open(container.querySelector("span")!)).toBe(true);
  });
});
