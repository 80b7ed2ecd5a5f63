import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { type ReactNode, useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { RefusalNotice } = await import("../components/RefusalNotice");
const { HomeHabits } = await import("../screens/home/HomeHabits");
const { FocusBlock, useFocusControls } = await import("../screens/home/HomeFocus");
const { FolderMenu, useFolderEditing } = await import("../screens/tasks/FolderTree");
const { useAppStore } = await import("../lib/store");
const { habit, habitRow } = await import("../test/records");

const TODAY = "2025-03-05";
const REASON = "запись за этот день закрыта";
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });
let refused: string | null = null;

function HomeFocusStart() {
  const focus = useFocusControls(new Date());
  return <FocusBlock figures={null} focus={focus} now={new Date()} folded={false} onFold={() => {}} />;
}

function FolderMenuOpen() {
  const editing = useFolderEditing();
  useEffect(() => editing.setMenu({ id: "f1", anchor: { x: 0, y: 0 } }), []);
  return <FolderMenu folders={[{ id: "f1", name: "Работа", parentId: null, sortKey: "a" }]} editing={editing} onDeleted={() => {}} />;
}

const stretch = habitRow(habit("st", { name: "Зарядка" }), [TODAY], { [TODAY]: 1 });

afterEach(cleanup);
beforeEach(() => {
  fake.reset();
  refused = null;
  useAppStore.setState({ refusal: null, running: null });
  fake.answer = (cmd) => {
    if (cmd === refused) throw { message: REASON };
    return null;
  };
});

// The screens' commands sent by a click, whose refusal has no field to stand under.
const cases: [string, string, () => ReactNode, () => void][] = [
  [
    "a habit marked on Home", "habit_set_entry",
    () => <HomeHabits shown={[stretch]} hidden={[]} planned={1} allMet={false} today={TODAY} onMore={() => {}} />,
    () => fireEvent.click(screen.getByRole("button", { name: "Зарядка: сделано" })),
  ],
  [
    "a focus session started on Home", "focus_start",
    () => <HomeFocusStart />,
    () => fireEvent.click(screen.getByRole("button", { name: "Начать" })),
  ],
  [
    "a folder deleted from its menu", "folder_delete",
    () => <FolderMenuOpen />,
    () => fireEvent.click(screen.getByRole("menuitem", { name: "Удалить папку" })),
  ],
];

describe("the refusal notice", () => {
  it.each(cases)("shows the core's reason for %s", async (_, command, view, press) => {
    refused = command;
    render(<>{view()}<RefusalNotice /></>);
    expect(screen.queryByRole("alert")).toBeNull();
    press();
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toContain(command);
    expect(screen.getByRole("alert").textContent).toContain(REASON);
  });

  it("goes on «Понятно» and when the next command is taken", async () => {
    refused = "habit_set_entry";
    render(<><HomeHabits shown={[stretch]} hidden={[]} planned={1} allMet={false} today={TODAY} onMore={() => {}} /><RefusalNotice /></>);
    const mark = () => fireEvent.click(screen.getByRole("button", { name: "Зарядка: сделано" }));
    mark();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Понятно" }));
    expect(screen.queryByRole("alert")).toBeNull();

    mark();
    await settle();
    expect(screen.getByRole("alert")).toBeTruthy();
    refused = null;
    mark();
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
