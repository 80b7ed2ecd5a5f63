import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});
const { HomePage } = await import("./HomePage");

const settle = () => act(async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); });
let refusal: string | null = null;

beforeEach(() => {
  fake.reset();
  refusal = null;
  fake.answer = (cmd) => {
    if (cmd === "note_create") {
      if (refusal) throw { message: refusal };
      return { id: "n1" };
    }
    if (cmd === "settings_get" || cmd === "task") return null;
    return [];
  };
});

describe("Home's notes block", () => {
  it.each([
    ["a stored note leaves the box", null, ""],
    ["a refused note stays in the box with the core's reason", "неверные данные: записка длиннее 10000 символов", "мысль"],
  ])("%s", async (_name, refused, left) => {
    refusal = refused;
    render(<HomePage owner="Аня" />);
    await settle();
    const box = within(screen.getByRole("region", { name: "Записки" })).getByLabelText("Новая записка") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "мысль" } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "note_create").map((c) => c.args)).toEqual([{ text: "мысль" }]);
    expect(box.value).toBe(left);
    expect(screen.queryByRole("alert")?.textContent ?? null).toBe(refused);
  });
});
