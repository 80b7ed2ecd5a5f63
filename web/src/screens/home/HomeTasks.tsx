// Home's two task blocks: "Сегодня" (overdue and today's deadlines, timed and all-day
// tasks) and "Ближайшее" (the deadlines of the days ahead). A row ticks its task or
// occurrence in place and opens it in the task panel.

import { IconMoreHorizontal, IconTasks } from "../../components/icons";
import type { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { type Anchor, Button, Checkbox, ImportanceBars, colorClass } from "../../components/ui/kit";
import { type WindowItem, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { startOfDay } from "../../lib/dates";
import { pluralRu } from "../../lib/plural";
import { useAppStore } from "../../lib/store";
import { itemKey } from "../../lib/timeline";
import { type BlockFrame, HomeBlock, goTo } from "./HomeBlock";
import { type TodayGroups, homeDueLabel, limitRows, limitTodayGroups, moreButtonText, todayCountText, upcomingWindow } from "./homeLogic";

type Workbench = ReturnType<typeof useTaskWorkbench>;
type RowsProps = { now: Date; workbench: Workbench; expanded: boolean; onExpand: () => void };

function tick(item: WindowItem, checked: boolean) {
  const status = checked ? "done" : "open";
  if (item.occurrenceDate) reported(() => api.occurrenceSetStatus(item.taskId, item.occurrenceDate!, status));
  else reported(() => api.taskSetStatus(item.taskId, status));
}

function rowOf(now: Date, workbench: Workbench) {
  return (item: WindowItem) => (
    <HomeTaskRow
      key={itemKey(item)}
      item={item}
      now={now}
      selected={workbench.openId === item.taskId}
      onTick={(c) => tick(item, c)}
      onOpen={() => workbench.openTask(item.taskId)}
      onMenu={(anchor) => void workbench.openMenu(item.taskId, anchor)}
    />
  );
}

export function TodayBlock({ groups, now, workbench, expanded, onExpand, ...frame }: { groups: TodayGroups } & RowsProps & BlockFrame) {
  const row = rowOf(now, workbench);
  const limited = limitTodayGroups(groups, 7, expanded);
  return (
    <HomeBlock
      title="Сегодня"
      count={todayCountText(groups)}
      onHeader={() => {
        useAppStore.getState().setAnchor(startOfDay(now).getTime());
        goTo("timeline");
      }}
      {...frame}
    >
      {limited.shown.deadlines.length > 0 && <div className="sec-h warn6">Дедлайны</div>}
      {limited.shown.deadlines.map(row)}
      {limited.shown.timed.length > 0 && <div className="sec-h">По времени</div>}
      {limited.shown.timed.map(row)}
      {limited.shown.untimed.length > 0 && <div className="sec-h">На весь день</div>}
      {limited.shown.untimed.map(row)}
      {groups.deadlines.length + groups.timed.length + groups.untimed.length === 0 && (
        <div className="empty">На сегодня ничего не назначено</div>
      )}
      {limited.hidden.length > 0 && (
        <Button variant="ghost" size="sm" onClick={onExpand}>{moreButtonText(limited.hidden)}</Button>
      )}
    </HomeBlock>
  );
}

export function UpcomingBlock({ upcoming, now, workbench, expanded, onExpand, ...frame }: { upcoming: WindowItem[] } & RowsProps & BlockFrame) {
  const row = rowOf(now, workbench);
  const rows = limitRows(upcoming, 3, expanded);
  return (
    <HomeBlock
      title="Ближайшее"
      count={upcoming.length ? `${upcoming.length} ${pluralRu(upcoming.length, "дедлайн", "дедлайна", "дедлайнов")}` : "—"}
      onHeader={() => goTo("tasks")}
      {...frame}
    >
      <div className="sec-h">{upcomingWindow(now).label}</div>
      {rows.shown.map(row)}
      {upcoming.length === 0 && <div className="empty">До конца недели дедлайнов нет</div>}
      {rows.hidden.length > 0 && (
        <Button variant="ghost" size="sm" onClick={onExpand}>{moreButtonText(rows.hidden)}</Button>
      )}
    </HomeBlock>
  );
}

function HomeTaskRow({
  item, now, selected, onTick, onOpen, onMenu,
}: { item: WindowItem; now: Date; selected: boolean; onTick: (checked: boolean) => void; onOpen: () => void; onMenu: (anchor: Anchor) => void }) {
  const due = homeDueLabel(item, now);
  const total = item.subtasksTotal ?? 0;
  return (
    <div
      role="button"
      tabIndex={0}
      className={`hr tr ${colorClass(item.color)}${selected ? " sel" : ""}${item.status === "done" ? " is-done" : ""}`}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onOpen();
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <Checkbox checked={item.status === "done"} mixed={item.status === "doing"} label={`Выполнить «${item.title}»`} onChange={onTick} />
      <span className={`dot ${colorClass(item.color)}`} aria-hidden="true" />
      <span className="tr-name">{item.title}</span>
      <span className="spacer" />
      {total > 0 && <span className="tr-prog"><IconTasks aria-hidden="true" /> {item.subtasksDone ?? 0}/{total}</span>}
      {item.importance > 0 && <ImportanceBars level={item.importance} bare />}
      <span className={`when${due.overdue ? " over" : ""}`}>{due.text}</span>
      <button
        type="button"
        className="row-more"
        aria-label="Действия"
        onClick={(e) => {
          e.stopPropagation();
          onMenu(e.currentTarget);
        }}
      >
        <IconMoreHorizontal />
      </button>
    </div>
  );
}
