import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RoadmapTarget, Attachment } from "../../lib/api";
import { folder } from "../../test/records";
import { task } from "../../test/tasks";
import { addToMatches } from "./addTo";
import { AttachmentRow, type MenuActions, TaskMenu } from "./TaskPanel";

afterEach(cleanup);

const folders = [folder("f1", "Проекты"), folder("f2", "Дом"), folder("f3", "Продукты")];
const roadmaps: RoadmapTarget[] = [
  {
    id: "r1", name: "Проект", milestones: [
      { id: "m1", title: "Запуск", color: null, hasTask: false },
      { id: "m2", title: "Отчёт", color: "sky", hasTask: true },
    ],
  },
  { id: "r2", name: "Ремонт", milestones: [{ id: "m3", title: "Пробный замер", color: null, hasTask: false }, { id: "m4", title: "Кухня", color: null, hasTask: false }] },
  { id: "r3", name: "Пустой", milestones: [] },
];

describe("addToMatches", () => {
  it.each([
    { query: "", folders: ["f1", "f2", "f3"], roadmaps: { r1: ["m1", "m2"], r2: ["m3", "m4"] } },
    { query: " ПРО ", folders: ["f1", "f3"], roadmaps: { r1: ["m1", "m2"], r2: ["m3"] } },
    { query: "кухня", folders: [], roadmaps: { r2: ["m4"] } },
    { query: "нет такого", folders: [], roadmaps: {} },
  ])("query «$query»", ({ query, folders: wantFolders, roadmaps: wantRoadmaps }) => {
    const m = addToMatches(folders, roadmaps, query);
    expect(m.folders.map((f) => f.id)).toEqual(wantFolders);
    expect(Object.fromEntries(m.roadmaps.map((r) => [r.id, r.milestones.map((x) => x.id)]))).toEqual(wantRoadmaps);
  });
});

function menuActions(): MenuActions {
  return {
    onMoveToFolder: vi.fn(), onAddToMilestone: vi.fn(), onRemoveFromMilestone: vi.fn(), onColor: vi.fn(), onImportance: vi.fn(),
    onSchedule: vi.fn(), onUnschedule: vi.fn(), onRepeat: vi.fn(), onDuplicate: vi.fn(), onDelete: vi.fn(),
  };
}

describe("TaskMenu add-to view", () => {
  it("adds to a milestone that lacks the task and removes from one that holds it", () => {
    const a = menuActions();
    const onClose = vi.fn();
    render(<TaskMenu task={task("t")} folders={folders} roadmaps={roadmaps} anchor={{ x: 10, y: 10 }} onClose={onClose} actions={a} />);
    fireEvent.click(screen.getByText("Добавить в…"));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Запуск/ }));
    expect(a.onAddToMilestone).toHaveBeenCalledWith("m1");
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: /Отчёт/ }));
    expect(a.onRemoveFromMilestone).toHaveBeenCalledWith("m2");
    expect(a.onAddToMilestone).toHaveBeenCalledTimes(1);
  });

  it("keeps Без папки above the not-found caption", () => {
    const a = menuActions();
    render(<TaskMenu task={task("t")} folders={folders} roadmaps={roadmaps} anchor={{ x: 10, y: 10 }} onClose={() => {}} actions={a} />);
    fireEvent.click(screen.getByText("Добавить в…"));
    fireEvent.change(screen.getByLabelText("Найти папку или этап"), { target: { value: "zzz" } });
    expect(screen.getByText("Без папки")).toBeTruthy();
    expect(screen.getByText("Ничего не найдено")).toBeTruthy();
  });

  it("offers the focus-facts item only when the screen gives it", () => {
    const a = { ...menuActions(), focusFacts: { shown: true, onToggle: vi.fn() } };
    const { unmount } = render(<TaskMenu task={task("t")} folders={[]} anchor={{ x: 0, y: 0 }} onClose={() => {}} actions={a} />);
    fireEvent.click(screen.getByText("Скрыть полосу Фокуса"));
    expect(a.focusFacts.onToggle).toHaveBeenCalled();
    unmount();
    render(<TaskMenu task={task("t")} folders={[]} anchor={{ x: 0, y: 0 }} onClose={() => {}} actions={menuActions()} />);
    expect(screen.queryByText(/полосу Фокуса/)).toBeNull();
  });
});

describe("AttachmentRow", () => {
  const note: Attachment = { id: "a", taskId: "t", kind: "note", targetId: "n1", title: "Список", thumbnail: null, createdAt: 0 };
  it("marks the record open on the screen and does not reopen it", () => {
    const onOpen = vi.fn();
    const onDetach = vi.fn();
    render(<AttachmentRow attachment={note} current onOpen={onOpen} onDetach={onDetach} />);
    const open = screen.getByRole("button", { name: "Открыть: Список" }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    expect(screen.getByText("записка · открыт сейчас")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Открепить" }));
    expect(onDetach).toHaveBeenCalled();
  });
});
