import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SearchField, SelectButton, TextArea, TextField } from "./fields";

afterEach(cleanup);

describe("TextField and TextArea", () => {
  it.each([
    { invalid: false, classes: "field tp-name", ariaInvalid: null },
    { invalid: true, classes: "field bad tp-name", ariaInvalid: "true" },
  ])("invalid $invalid gives $classes", ({ invalid, classes, ariaInvalid }) => {
    const onChange = vi.fn();
    render(<TextField aria-label="Название" className="tp-name" invalid={invalid} value="Дом" onChange={(e) => onChange(e.target.value)} />);
    const field = screen.getByRole("textbox", { name: "Название" });
    expect(field.className).toBe(classes);
    expect(field.getAttribute("aria-invalid")).toBe(ariaInvalid);
    fireEvent.change(field, { target: { value: "Дача" } });
    expect(onChange.mock.calls).toEqual([["Дача"]]);
  });

  it("a multi-line field is in the same style and passes its ref on", () => {
    let area: HTMLTextAreaElement | null = null;
    render(<TextArea ref={(el) => { area = el; }} aria-label="Описание" className="pn-desc" defaultValue="строка" />);
    const field = screen.getByRole("textbox", { name: "Описание" });
    expect(field).toBe(area);
    expect(field.className).toBe("field-area pn-desc");
  });
});

describe("SearchField", () => {
  it("puts the magnifier before the input and the key hint after it, in one box", () => {
    render(<SearchField aria-label="Искать" className="notes-search" hint="Ctrl F" value="" onChange={() => {}} />);
    const input = screen.getByRole("searchbox", { name: "Искать" });
    const box = input.parentElement!;
    expect(box.className).toBe("field field-search notes-search");
    const [icon, field, hint] = box.children;
    expect(box.children).toHaveLength(3);
    expect(icon.tagName.toLowerCase()).toBe("svg");
    expect(field).toBe(input);
    expect([hint.className, hint.textContent]).toEqual(["kbd", "Ctrl F"]);
    // The input itself carries no box of its own.
    expect(input.className).toBe("");
  });

  it("shows no hint when none is given", () => {
    render(<SearchField aria-label="Искать" />);
    expect(screen.getByRole("searchbox", { name: "Искать" }).parentElement!.querySelector(".kbd")).toBeNull();
  });
});

describe("SelectButton", () => {
  it("shows the value and a chevron, keeps a given width and hands the button to its action", () => {
    const onClick = vi.fn();
    render(<SelectButton value="Без папки" label="Папка" width={220} onClick={onClick} />);
    const button = screen.getByRole("button", { name: "Папка" });
    expect(button.className).toBe("select");
    expect(button.querySelector(".select-v")!.textContent).toBe("Без папки");
    expect(button.querySelector("svg")).toBeTruthy();
    expect(button.style.width).toBe("220px");
    fireEvent.click(button);
    expect(onClick.mock.calls).toEqual([[button]]);
  });

  it("takes its width from its value when none is given", () => {
    render(<SelectButton value="каждый день" label="Повторение" onClick={() => {}} />);
    expect(screen.getByRole("button", { name: "Повторение" }).style.width).toBe("");
  });
});
