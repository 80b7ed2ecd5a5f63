import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../../test/fakeBridge")).installFakeBridge());
const { QuickNotePopover } = await import("./QuickNotePopover");
const { QuickNoteInput } = await import("./QuickNoteInput");

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
const sent = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const box = () => screen.getByLabelText("Новая записка") as HTMLTextAreaElement;

beforeEach(() => fake.reset());

describe("quick-note pop-up", () => {
  it("is focused, stores the trimmed note on Enter and closes once it is stored", async () => {
    const onClose = vi.fn();
    fake.answer = (cmd, args) => (cmd === "note_create" ? { id: "n1", text: args.text } : null);
    render(<QuickNotePopover onClose={onClose} />);
    expect(screen.getByRole("dialog", { name: "Быстрая записка" })).toBeTruthy();
    expect(document.activeElement).toBe(box());
    fireEvent.change(box(), { target: { value: " идея #работа " } });
    fireEvent.keyDown(box(), { key: "Enter" });
    await settle();
    expect(sent("note_create")).toEqual([{ text: "идея #работа" }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stays open with the text and the reason when the core refuses the note", async () => {
    const onClose = vi.fn();
    fake.answer = () => {
      throw { message: "неверные данные: записка длиннее 10000 символов" };
    };
    render(<QuickNotePopover onClose={onClose} />);
    fireEvent.change(box(), { target: { value: "очень длинная" } });
    fireEvent.keyDown(box(), { key: "Enter" });
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(box().value).toBe("очень длинная");
    expect(screen.getByRole("alert").textContent).toBe("неверные данные: записка длиннее 10000 символов");
  });

  it.each([
    ["Escape", (el: HTMLElement) => fireEvent.keyDown(el, { key: "Escape" })],
    ["Escape outside the box", () => fireEvent.keyDown(document.body, { key: "Escape" })],
  ])("closes on %s without storing anything", async (_name, press) => {
    const onClose = vi.fn();
    render(<QuickNotePopover onClose={onClose} />);
    fireEvent.change(box(), { target: { value: "передумал" } });
    press(box());
    await settle();
    expect(onClose).toHaveBeenCalled();
    expect(sent("note_create")).toEqual([]);
  });
});

describe("note input on phones", () => {
  it("saves with the tick only, offers the tags the text lacks, and a tag joins the text", async () => {
    const onSave = vi.fn(() => Promise.resolve());
    render(<QuickNoteInput phone tags={["дом", "работа"]} onSave={onSave} />);
    const send = screen.getByRole("button", { name: "Сохранить" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.focus(box());
    fireEvent.change(box(), { target: { value: "купить #дом" } });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(onSave).not.toHaveBeenCalled();
    const offered = screen.getByRole("group", { name: "Теги" });
    expect(offered.textContent).toBe("#работа");
    fireEvent.click(screen.getByRole("button", { name: "#работа" }));
    expect(box().value).toBe("купить #дом #работа ");
    fireEvent.click(send);
    await settle();
    expect(onSave).toHaveBeenCalledWith("купить #дом #работа");
    expect(box().value).toBe("");
  });

  it("does not save the same note twice while the first save is on its way", async () => {
    let done: () => void = () => {};
    const onSave = vi.fn(() => new Promise<void>((resolve) => { done = resolve; }));
    render(<QuickNoteInput onSave={onSave} />);
    fireEvent.change(box(), { target: { value: "раз" } });
    fireEvent.keyDown(box(), { key: "Enter" });
    fireEvent.keyDown(box(), { key: "Enter" });
    expect(onSave).toHaveBeenCalledTimes(1);
    await act(async () => done());
    expect(box().value).toBe("");
  });
});
