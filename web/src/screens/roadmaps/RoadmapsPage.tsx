// The Roadmaps screen: the roadmap list beside the current roadmap's canvas or timeline,
// with the header, multi-pick and the menus of roadmaps, milestones and tasks.

import "../../styles/roadmaps.css";
import { useCallback, useMemo, useState } from "react";
import { PageHeader } from "../../components/PageHeader";
import { SidePanel } from "../../components/SidePanel";
import { SelectionBar, useMultiPick } from "../../components/multiPick";
import { reported } from "../../lib/refusal";
import { IconChevronLeft, IconChevronRight, IconMoreVertical } from "../../components/icons";
import { dayKey } from "../../lib/dates";
import { useNarrowScreen } from "../../lib/screen";
import { isNullableString, oneOf, useViewMemory } from "../../lib/viewMemory";
import { Badge, Button, Segmented, useOverlayClose } from "../../components/ui/kit";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { milestoneBox, nextFreeSpot } from "./canvasMath";
import { type GanttScale, defaultOrigin, isDateKey, isGanttScale, moveOrigin, plusDays, snapOrigin } from "./ganttMath";
import { MilestoneMenu, RoadmapMenu } from "./RoadmapMenus";
import { RoadmapCanvas } from "./RoadmapCanvas";
import { type GanttSelection, RoadmapGantt } from "./RoadmapGantt";
import { RoadmapList } from "./RoadmapList";
import { RoadmapsEmpty } from "./RoadmapsEmpty";
import { countText, roadmapSummary, roadmapsBadge } from "./roadmapText";
import { useRoadmaps } from "./useRoadmaps";

type Mode = "canvas" | "gantt";
const MODES: { value: Mode; label: string }[] = [{ value: "canvas", label: "Холст" }, { value: "gantt", label: "Гант" }];
type Menu =
  | { kind: "roadmap"; id: string; anchor: { x: number; y: number } | HTMLElement }
  | { kind: "milestone"; id: string; anchor: { x: number; y: number } };

export function RoadmapsPage() {
  const narrow = useNarrowScreen();
  const [today] = useState(() => dayKey(new Date()));
  const [mode, setMode] = useViewMemory<Mode>("roadmaps.mode", "canvas", oneOf<Mode>(["canvas", "gantt"]));
  const [current, setCurrent] = useViewMemory<string | null>("roadmaps.current", null, isNullableString);
  const [scale, setScaleValue] = useViewMemory<GanttScale>("gantt.scale", "weeks", isGanttScale);
  const [origin, setOriginValue] = useViewMemory<string>("gantt.origin", defaultOrigin(today), isDateKey);
  const { roadmaps, board, boards, actions } = useRoadmaps(current, setCurrent);
  // Until the first read answers, nobody knows yet whether there is a roadmap to show.
  const loaded = boards > 0;
  const workbench = useTaskWorkbench();

  const [creating, setCreating] = useState(false);
  const [renamingRoadmap, setRenamingRoadmap] = useState<string | null>(null);
  const [renamingMilestone, setRenamingMilestone] = useState<string | null>(null);
  const [canvasSel, setCanvasSel] = useState<string | null>(null);
  const [ganttSel, setGanttSel] = useState<GanttSelection>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [pageLength, setPageLength] = useState(70);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [detailOpen, setDetailOpen] = useState(false);
  useOverlayClose(() => setDetailOpen(false), narrow && detailOpen);

  const roadmapIds = useMemo(() => roadmaps.map((r) => r.id), [roadmaps]);
  const milestoneIds = useMemo(() => board?.milestones.map((v) => v.milestone.id) ?? [], [board]);
  const roadmapPick = useMultiPick(roadmapIds, actions.deleteRoadmaps);
  const milestonePick = useMultiPick(milestoneIds, (ids) => {
    actions.deleteMilestones(ids);
    if (canvasSel && ids.includes(canvasSel)) setCanvasSel(null);
  });
  // The two picks exclude each other.
  const pickRoadmap = (id: string) => {
    milestonePick.clear();
    roadmapPick.toggle(id, current);
  };
  const pickMilestone = (id: string, anchor: string | null) => {
    roadmapPick.clear();
    milestonePick.toggle(id, anchor);
  };

  const setOrigin = useCallback((date: string) => setOriginValue(snapOrigin(date, scale)), [scale, setOriginValue]);
  const setScale = (next: GanttScale) => {
    setScaleValue(next);
    setOriginValue(snapOrigin(origin, next));
  };

  const summaryRow = roadmaps.find((r) => r.id === current);
  const choose = (id: string) => {
    setCurrent(id);
    setCanvasSel(null);
    if (narrow) setDetailOpen(true);
  };

  const createRoadmap = (name: string | null) => {
    setCreating(false);
    if (!name) return;
    void reported(async () => {
      const r = await actions.createRoadmap(name);
      setCurrent(r.id);
      if (narrow) setDetailOpen(true);
    });
  };

  const createOnCanvas = (x: number, y: number) => {
    if (!board) return;
    void reported(async () => {
      const m = await actions.createMilestone(board.roadmap.id, "Новый этап", x, y);
      setCanvasSel(m.id);
      setRenamingMilestone(m.id);
    });
  };
  const createOnTimeline = (title: string) => {
    if (!board) return;
    const spot = nextFreeSpot(board.milestones.map((v) => milestoneBox(v.milestone)));
    void reported(async () => {
      const m = await actions.createMilestone(board.roadmap.id, title, spot.x, spot.y);
      setGanttSel({ kind: "milestone", id: m.id });
    });
  };

  const menuMilestone = menu?.kind === "milestone" ? board?.milestones.find((v) => v.milestone.id === menu.id) : undefined;
  const openTaskMenu = (taskId: string, point: { x: number; y: number }) => void workbench.openMenu(taskId, point);

  const view = board ? (
    mode === "canvas" ? (
      <RoadmapCanvas
        board={board}
        boards={boards}
        selectedId={canvasSel}
        pickedIds={milestonePick.picked}
        renamingId={renamingMilestone}
        onPick={(id) => pickMilestone(id, canvasSel)}
        onSelect={setCanvasSel}
        onCreate={createOnCanvas}
        onMove={(id, b) => actions.updateMilestone(id, { canvasX: b.x, canvasY: b.y, canvasW: b.w, canvasH: b.h })}
        onRename={(id, title) => {
          setRenamingMilestone(null);
          actions.updateMilestone(id, { title });
        }}
        onCancelRename={() => setRenamingMilestone(null)}
        onMenu={(id, anchor) => setMenu({ kind: "milestone", id, anchor })}
        onLinkAdd={actions.addLink}
        onLinkRemove={actions.removeLink}
        onTaskDrop={(taskId, milestoneId, before) =>
          actions.addTask(milestoneId, taskId, before ? { kind: "before", id: before } : { kind: "last" })}
        onTaskStatus={actions.taskStatus}
        onTaskMenu={openTaskMenu}
        onTaskCreate={actions.createTask}
      />
    ) : (
      <RoadmapGantt
        board={board}
        boards={boards}
        title={board.roadmap.name}
        summary={summaryRow ? roadmapSummary(summaryRow) : ""}
        scale={scale}
        origin={origin}
        today={today}
        expanded={expanded}
        selected={ganttSel}
        pickedIds={milestonePick.picked}
        narrow={narrow}
        onPick={(id) => pickMilestone(id, ganttSel?.kind === "milestone" ? ganttSel.id : null)}
        onScale={setScale}
        onOrigin={setOrigin}
        onPageDays={setPageLength}
        onToggle={(id) => setExpanded((s) => {
          const next = new Set(s);
          if (!next.delete(id)) next.add(id);
          return next;
        })}
        onSelect={setGanttSel}
        onMilestoneMenu={(id, anchor) => setMenu({ kind: "milestone", id, anchor })}
        onTaskMenu={openTaskMenu}
        onTaskStatus={actions.taskStatus}
        onMilestoneShift={actions.shiftMilestone}
        onTaskShift={actions.shiftTask}
        onMilestoneCreate={createOnTimeline}
        onMilestoneRename={(id, title) => actions.updateMilestone(id, { title })}
        onTaskBounds={actions.setTaskBounds}
        onTaskCreate={(milestoneId, title, start, end) => {
          void reported(async () => {
            const t = await actions.createDatedTask(milestoneId, title, start, end);
            setGanttSel({ kind: "task", id: t.id });
          });
          setExpanded((s) => new Set(s).add(milestoneId));
        }}
      />
    )
  ) : loaded ? (
    <RoadmapsEmpty onNew={() => setCreating(true)} />
  ) : (
    <div className="rm-empty" />
  );

  const modeSwitch = <Segmented options={MODES} value={mode} label="Вид роадмэпа" onChange={setMode} />;
  const gantt = mode === "gantt";
  const pageBack = gantt && (
    <Button aria-label="Назад" onClick={() => setOrigin(moveOrigin(origin, "days", -pageLength))}><IconChevronLeft /></Button>
  );
  const pageForward = gantt && (
    <Button aria-label="Вперёд" onClick={() => setOrigin(moveOrigin(origin, "days", pageLength))}><IconChevronRight /></Button>
  );
  const pickedCount = roadmapPick.picked.length + milestonePick.picked.length;
  const bulkBar = pickedCount > 0 && (
    <SelectionBar
      count={pickedCount}
      onDelete={() => {
        roadmapPick.remove();
        milestonePick.remove();
      }}
      onClear={() => {
        roadmapPick.clear();
        milestonePick.clear();
      }}
    />
  );
  const list = (
    <RoadmapList
      roadmaps={roadmaps}
      currentId={current}
      pickedIds={roadmapPick.picked}
      creating={creating}
      renamingId={renamingRoadmap}
      onStartCreate={() => setCreating(true)}
      onCreate={createRoadmap}
      onRename={(id, name) => {
        setRenamingRoadmap(null);
        if (name) actions.renameRoadmap(id, name);
      }}
      onChoose={choose}
      onPick={pickRoadmap}
      onMenu={(id, anchor) => setMenu({ kind: "roadmap", id, anchor })}
    />
  );

  const menus = (
    <>
      {menu?.kind === "roadmap" && (
        <RoadmapMenu
          anchor={menu.anchor}
          onClose={() => setMenu(null)}
          onRename={() => setRenamingRoadmap(menu.id)}
          onDelete={() => actions.deleteRoadmap(menu.id)}
        />
      )}
      {menu?.kind === "milestone" && menuMilestone && (
        <MilestoneMenu
          view={menuMilestone}
          anchor={menu.anchor}
          onClose={() => setMenu(null)}
          actions={{
            onRename: () => {
              setMode("canvas");
              setCanvasSel(menu.id);
              setRenamingMilestone(menu.id);
            },
            onColor: (color) => actions.updateMilestone(menu.id, { color }),
            onCollapsed: (collapsed) => actions.updateMilestone(menu.id, { collapsed }),
            onTaskInside: () => actions.createTask(menu.id, "Новая задача"),
            onDelete: () => {
              actions.deleteMilestone(menu.id);
              setCanvasSel(null);
            },
          }}
        />
      )}
      {workbench.overlays}
    </>
  );

  if (narrow) {
    if (detailOpen && board) {
      return (
        <div className="screen rm">
          <PageHeader
            title={board.roadmap.name}
            back={{ label: "К роадмэпам", onBack: () => setDetailOpen(false), caption: `Роадмэп · ${summaryRow ? countText(summaryRow.tasksDone, summaryRow.tasksTotal) : ""}` }}
            actions={
              <Button
                aria-label="Ещё"
                onClick={(e) => setMenu({ kind: "roadmap", id: board.roadmap.id, anchor: e.currentTarget })}
              >
                <IconMoreVertical />
              </Button>
            }
            nav={<>{pageBack}{modeSwitch}{pageForward}</>}
          />
          {bulkBar}
          <div className="rm-view">{view}</div>
          {menus}
        </div>
      );
    }
    return (
      <div className="screen rm">
        <PageHeader title="Роадмэпы" badge={<Badge>{roadmapsBadge(roadmaps.length)}</Badge>} />
        {bulkBar}
        {list}
        {loaded && roadmaps.length === 0 && <RoadmapsEmpty onNew={() => setCreating(true)} />}
        {menus}
      </div>
    );
  }

  return (
    <div className="screen rm">
      <PageHeader title="Роадмэпы" badge={<Badge>{roadmapsBadge(roadmaps.length)}</Badge>}>
        {modeSwitch}
        {pageBack}
        {pageForward}
        {gantt && (
          <Button onClick={() => setOrigin(plusDays(today, -Math.round(pageLength / 3)))}>Сегодня</Button>
        )}
      </PageHeader>
      {bulkBar}
      <div className="rm-body">
        <SidePanel id="roadmaps" defaultWidth={272}>{list}</SidePanel>
        <div className="rm-view">{view}</div>
      </div>
      {menus}
    </div>
  );
}
