import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { readPanelWidth, SidePanel } from "./SidePanel";
import { togglePicked, useMultiPick, SelectionBar } from "./multiPick";
import { CsvExportDialog } from "./CsvExportDialog";
import { pressMayDrag, touchDragProps } from "./dragSensors";

beforeEach(() => localStorage.clear());

describe("side panel width", () => {
  it.each([
    ["0", 272], ["-5", 272], ["abc", 272], [null, 272], ["", 272], ["900", 480], ["150", 200], ["300.4", 300.4],
  ])("stored %j reads %d", (stored, width) => {
    if (stored !== null) localStorage.setItem("side-panel:focus", stored);
    expect(readPanelWidth("focus", 272, 200, 480)).toBe(width);
  });

  it("dragging 100 px left from 272 stores 200; a cancelled drag stores nothing", () => {
    render(<SidePanel id="focus" defaultWidth={272}>x</SidePanel>);
    const handle = screen.getByRole("separator", { name: "Ширина панели" });
    fireEvent.pointerDown(handle, { button: 0, pointerId: 1, clientX: 500 });
    expect(document.body.classList.contains("is-resizing")).toBe(true);
    fireEvent.pointerMove(handle, { pointerId: 1, clientX: 400 });
    fireEvent.pointerUp(handle, { pointerId: 1 });
    expect(localStorage.getItem("side-panel:focus")).toBe("200");
    expect(document.body.classList.contains("is-resizing")).toBe(false);

    localStorage.clear();
    fireEvent.pointerDown(handle, { button: 0, pointerId: 2, clientX: 500 });
    fireEvent.pointerMove(handle, { pointerId: 2, clientX: 560 });
    fireEvent.pointerCancel(handle, { pointerId: 2 });
    expect(localStorage.getItem("side-panel:focus")).toBeNull();
    expect((handle.parentElement as HTMLElement).style.width).toBe("200px");
  });

  it("arrow keys step 16 px and a double click restores the default", () => {
    render(<SidePanel id="tasks" defaultWidth={248}>x</SidePanel>);
    const handle = screen.getByRole("separator");
    fireEvent.keyDown(handle, { key: "ArrowRight" });
    expect([handle.getAttribute("aria-valuenow"), localStorage.getItem("side-panel:tasks")]).toEqual(["264", "264"]);
    fireEvent.doubleClick(handle);
    expect(localStorage.getItem("side-panel:tasks")).toBe("248");
  });

  it("a throwing storage leaves the default", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    expect(readPanelWidth("x", 272, 200, 480)).toBe(272);
    spy.mockRestore();
  });
});

describe("multi-pick", () => {
  const universe = ["a", "b", "c"];
  it.each([
    ["Ctrl click next to a plain selection picks both", [], "b", "a", ["a", "b"]],
    ["a second click removes", ["a", "b"], "b", "a", ["a"]],
    ["the anchor counts only when nothing is picked", ["c"], "b", "a", ["c", "b"]],
    ["an anchor equal to the id is ignored", [], "b", "b", ["b"]],
    ["an anchor outside the list is ignored", [], "b", "z", ["b"]],
    ["vanished ids drop out", ["z", "a"], "c", null, ["a", "c"]],
  ])("%s", (_name, picked, id, anchor, result) => {
    expect(togglePicked(picked, universe, id, anchor)).toEqual(result);
  });

  function Harness({ ids, onRemove }: { ids: string[]; onRemove: (ids: string[]) => void }) {
    const pick = useMultiPick(ids, onRemove);
    return (
      <>
        <input aria-label="поле" />
        {ids.map((id) => <button key={id} onClick={() => pick.toggle(id)}>{id}</button>)}
        <SelectionBar count={pick.picked.length} onDelete={pick.remove} onClear={pick.clear} />
      </>
    );
  }

  it("Delete removes all picked with one call, but not from a text field", () => {
    const onRemove = vi.fn();
    render(<Harness ids={["a", "b"]} onRemove={onRemove} />);
    fireEvent.click(screen.getByText("a"));
    fireEvent.click(screen.getByText("b"));
    expect(screen.getByRole("toolbar", { name: "Выбранное" }).textContent).toContain("2 выбрано");
    fireEvent.keyDown(screen.getByLabelText("поле"), { key: "Delete" });
    expect(onRemove).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(onRemove.mock.calls).toEqual([[["a", "b"]]]);
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  it("Delete leaves the picks alone while a menu or dialog is open over the list", () => {
    const onRemove = vi.fn();
    const view = render(<Harness ids={["a", "b"]} onRemove={onRemove} />);
    fireEvent.click(screen.getByText("a"));
    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    menu.innerHTML = `<div role="menuitem" tabindex="-1">Удалить шаблон</div>`;
    document.body.append(menu);
    fireEvent.keyDown(menu.firstElementChild!, { key: "Delete" });
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(onRemove).not.toHaveBeenCalled();
    menu.remove();
    fireEvent.keyDown(document.body, { key: "Delete" });
    expect(onRemove.mock.calls).toEqual([[["a"]]]);
    view.unmount();
  });

  it("the bar hides when the picked entries leave the list, and Escape clears", () => {
    const view = render(<Harness ids={["a", "b"]} onRemove={vi.fn()} />);
    fireEvent.click(screen.getByText("a"));
    view.rerender(<Harness ids={["b"]} onRemove={vi.fn()} />);
    expect(screen.queryByRole("toolbar")).toBeNull();
    fireEvent.click(screen.getByText("b"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("toolbar")).toBeNull();
  });
});

describe("drag sensor", () => {
  const row = document.createElement("div");
  const marked = document.createElement("div");
  marked.setAttribute("data-touch-drag", "");
  const inner = document.createElement("span");
  marked.appendChild(inner);
  it.each([
    ["a finger on a plain row", { pointerType: "touch", isPrimary: true, button: 0, target: row }, false],
    ["a finger inside the selected row", { pointerType: "touch", isPrimary: true, button: 0, target: inner }, true],
    ["the mouse's main button", { pointerType: "mouse", isPrimary: true, button: 0, target: row }, true],
    ["the mouse's right button", { pointerType: "mouse", isPrimary: true, button: 2, target: row }, false],
  ])("%s", (_name, event, may) => {
    expect(pressMayDrag(event)).toBe(may);
  });
  it("touchDragProps", () => {
    expect([touchDragProps(true), touchDragProps(false)]).toEqual([{ "data-touch-drag": "" }, {}]);
  });
});

describe("CSV dialog", () => {
  const props = { period: "week" as const, periodLabel: "1–7 сент.", fileName: "habits.csv", onPeriod: vi.fn(), onClose: vi.fn() };

  it("starts on semicolon and table; saving disables the button for good", () => {
    const onSave = vi.fn();
    render(<CsvExportDialog {...props} withFormat onSave={onSave} />);
    expect(screen.getByRole("button", { name: "Точка с запятой ;" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: /Таблица/ }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: /Список записей/ }));
    fireEvent.click(screen.getByRole("button", { name: "Запятая ," }));
    const save = screen.getByRole("button", { name: "Сохранить habits.csv" });
    fireEvent.click(save);
    fireEvent.click(save);
    expect(onSave.mock.calls).toEqual([["entries", "comma"]]);
    expect((save as HTMLButtonElement).disabled).toBe(true);
  });

  it("closes on the scrim and on Escape, not on a press inside", () => {
    const onClose = vi.fn();
    const { container } = render(<CsvExportDialog {...props} withFormat={false} onSave={vi.fn()} onClose={onClose} />);
    expect(screen.queryByText("Формат")).toBeNull();
    fireEvent.pointerDown(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(container.querySelector(".scrim")!);
    act(() => { document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
