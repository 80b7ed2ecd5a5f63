// Each action shows the icon of the set that its use calls for, wherever it is drawn.
import type { ComponentType, ReactElement } from "react";
import { DndContext } from "@dnd-kit/core";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as icons from "./components/icons";
import { TaskMenu } from "./components/task/TaskPanel";
import { BulkBar } from "./screens/tasks/BulkBar";
import { RunMenu } from "./screens/templates/TemplateMenus";
import { MilestoneMenu } from "./screens/roadmaps/RoadmapMenus";
import { NoteMenu } from "./screens/notes/NoteMenu";
import { SketchCard } from "./screens/sketches/SketchItems";
import { SketchPropsPanel } from "./screens/sketches/SketchPropsPanel";
import { SaveStateLine } from "./screens/sketches/SaveStateLine";
import { PhoneMonthPager } from "./screens/calendar/PhoneMonthPager";
import { pagerWeeks } from "./screens/calendar/pagerLogic";
import { milestoneView, note } from "./test/records";
import { task } from "./test/tasks";

const all = Object.entries(icons).filter(([name]) => name.startsWith("Icon") && name !== "Icon") as Array<[string, ComponentType<icons.IconProps>]>;

// Which icons of the set draw exactly this: two names may share one drawing.
let drawings: Array<[string, string]> | undefined;
function drawnAs(svg: Element): string[] {
  drawings ??= all.map(([name, Component]) => {
    const own = render(<Component />);
    const drawing = own.container.querySelector("svg")!.innerHTML;
    own.unmount();
    return [name, drawing];
  });
  return drawings.filter(([, drawing]) => drawing === svg.innerHTML).map(([name]) => name);
}

const fn = () => vi.fn();
const anchor = { x: 10, y: 10 };
const menuActions = {
  onMoveToFolder: fn(), onAddToMilestone: fn(), onRemoveFromMilestone: fn(), onColor: fn(), onImportance: fn(),
  onSchedule: fn(), onUnschedule: fn(), onRepeat: fn(), onDuplicate: fn(), onDelete: fn(),
};
const taskMenu = <TaskMenu task={task("t")} folders={[]} roadmaps={[]} anchor={anchor} onClose={fn()} actions={menuActions} />;
const sketch = { id: "s", name: "Схема", thumbnail: null, tasks: 0, createdAt: 0, updatedAt: 0 };

describe("icons by use", () => {
  afterEach(cleanup);

  it.each<[string, () => ReactElement, () => HTMLElement, string]>([
    ["«Добавить в…» of the task menu", () => taskMenu, () => screen.getByRole("menuitem", { name: /Добавить в…/ }), "IconMoveToFolder"],
    ["«Запланировать…» of the task menu", () => taskMenu, () => screen.getByRole("menuitem", { name: /Запланировать…/ }), "IconSchedule"],
    ["«Переместить» of the bulk bar", () => <BulkBar count={2} onMove={fn()} onColor={fn()} onImportance={fn()} onDelete={fn()} onClear={fn()} />,
      () => screen.getByRole("button", { name: "Переместить" }), "IconMoveToFolder"],
    ["«Открыть прогон»", () => <RunMenu anchor={anchor} onClose={fn()} onOpen={fn()} onSaveAsTemplate={fn()} onAttach={fn()} onDelete={fn()} />,
      () => screen.getByRole("menuitem", { name: /Открыть прогон/ }), "IconSheetCheck"],
    ["«Задача внутрь» of a milestone", () => <MilestoneMenu view={milestoneView("m")} anchor={anchor} onClose={fn()} actions={{ onRename: fn(), onColor: fn(), onCollapsed: fn(), onTaskInside: fn(), onDelete: fn() }} />,
      () => screen.getByRole("menuitem", { name: /Задача внутрь/ }), "IconPullIn"],
    ["«Свернуть до заголовка» of a milestone", () => <MilestoneMenu view={milestoneView("m")} anchor={anchor} onClose={fn()} actions={{ onRename: fn(), onColor: fn(), onCollapsed: fn(), onTaskInside: fn(), onDelete: fn() }} />,
      () => screen.getByRole("menuitem", { name: /Свернуть до заголовка/ }), "IconExpandVertical"],
    ["«Править» of a note", () => <NoteMenu note={note("n", "текст")} anchor={anchor} onClose={fn()} onToTask={fn()} onAttach={fn()} onEdit={fn()} onPin={fn()} onColor={fn()} onCopy={fn()} onDelete={fn()} />,
      () => screen.getByRole("menuitem", { name: /Править/ }), "IconEdit"],
    ["a note's linked task in its menu", () => <NoteMenu note={note("n", "текст")} anchor={anchor} onClose={fn()} onToTask={fn()} onAttach={fn()} onEdit={fn()} onPin={fn()} onColor={fn()} onCopy={fn()} onDelete={fn()} />,
      () => screen.getAllByRole("menuitem")[0], "IconWind"],
    ["opening a sketch from its card", () => (
      <DndContext>
        <SketchCard sketch={sketch} query="" picking={false} picked={false} current={false} renaming={false} draggable={false}
          onClick={fn()} onFocusItem={fn()} onMenu={fn()} onRenamed={fn()} />
      </DndContext>
    ), () => screen.getByText("Открыть холст"), "IconPencil"],
    ["the opacity of a sketch's elements", () => (
      <SketchPropsPanel title="прямоугольник" view={{ fillable: true, roughable: true, lined: true, textual: false }} selected={false} onChange={fn()} onLayer={fn()} />
    ), () => screen.getByRole("slider", { name: "Прозрачность" }).parentElement!, "IconWand"],
    ["the sketch editor's saving state", () => <SaveStateLine save={{ saving: true, problem: null }} />, () => screen.getByText("сохраняю…").closest<HTMLElement>(".sk-save")!, "IconClock"],
    ["«Открыть день в Timeline» on the phone calendar", () => (
      <PhoneMonthPager month={new Date(2025, 4, 1).getTime()} now={new Date(2025, 4, 15, 12)} held={pagerWeeks(new Date(2025, 3, 28))} items={[]}
        selected={null} openId={null} onMonth={fn()} onBase={fn()} onCreate={fn()} onOpen={fn()} onMenu={fn()} onTick={fn()} onOpenDay={fn()} />
    ), () => screen.getByRole("button", { name: "Открыть день в Timeline" }), "IconTimeline"],
  ])("%s shows the icon its use calls for", (_use, element, control, expected) => {
    render(element());
    const svg = control().querySelector("svg.ic");
    expect(svg).not.toBeNull();
    expect(drawnAs(svg!)).toContain(expected);
  });
});
