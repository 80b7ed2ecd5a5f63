// The Home screen: greeting, phrase and summary of the day, quick commands, and the day's
// blocks. Blocks whose commands the core does not offer stay empty.

import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { FloatingPanel } from "../../components/FloatingPanel";
import { PageHeader } from "../../components/PageHeader";
import { NoteCard } from "../../components/notes/NoteCard";
import { QuickNoteInput } from "../../components/notes/QuickNoteInput";
import { IconPause, IconPlay, IconStop, IconTasks } from "../../components/icons";
import { formatClock, isPaused, sessionElapsed, sessionLabel, sessionTimeRange } from "../../lib/focusTime";
import { useCoarsePointer, useNarrowScreen } from "../../lib/screen";
import { type FocusSession, type HabitDay, type HabitWindowRow, type Note, type RunView, type WindowItem, commands, api, quietly } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { pluralRu } from "../../lib/plural";
import { isNative } from "../../lib/native";
import { useAppStore } from "../../lib/store";
import { localTimeZone } from "../../lib/timezone";
import { coalesced } from "../../lib/coalesce";
import { formatDuration } from "../../lib/focusTime";
import { dayKey, startOfDay } from "../../lib/dates";
import { itemKey } from "../../lib/timeline";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { Button, Checkbox, ImportanceBars, colorClass } from "../../components/ui/kit";
import { HomeHabits } from "./HomeHabits";
import {
  type FocusFigures, HOME_BLOCKS, type HomeBlockId, type HomeLayout, dayPhrase, dayStartEnd, endedSessionsText, focusFigures,
  greeting, homeDateChip, homeDueLabel, limitRows, limitTodayGroups, meetsWindow, moreButtonText,
  parseHomeLayout, summarySegments, todayCountText, todayGroups, toggleIn, upcomingItems, upcomingWindow,
} from "./homeLogic";
import { runPercent } from "../../lib/percent";


async function readSetting(key: string): Promise<string | null> {
  const r = await commands.settingsGet(key);
  if (r.status === "error") throw new Error(r.error.message);
  return r.data;
}

export function HomePage({ owner }: { owner: string }) {
  const [now, setNow] = useState(() => new Date());
  const running = useAppStore((s) => s.running);
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), running ? 1000 : 60_000);
    return () => clearInterval(t);
  }, [running]);
  const today = dayKey(now);

  const [todayItems, setTodayItems] = useState<WindowItem[]>([]);
  const [overdue, setOverdue] = useState<WindowItem[]>([]);
  const [upcoming, setUpcoming] = useState<WindowItem[]>([]);
  const [loaded, setLoaded] = useState(!isNative);
  const [layout, setLayout] = useState<HomeLayout | null>(isNative ? null : { hidden: [], folded: [] });
  const [expanded, setExpanded] = useState<Set<HomeBlockId>>(new Set());
  // Where the block settings open: under their button, which stays visible to close them.
  const [settingsAt, setSettingsAt] = useState<{ top: number; right: number } | null>(null);
  const settingsOpen = settingsAt !== null;

  const [habits, setHabits] = useState<HabitWindowRow[]>([]);
  const [focus, setFocus] = useState<FocusFigures<FocusSession> | null>(null);
  const [run, setRun] = useState<RunView | null>(null);
  const narrow = useNarrowScreen();
  const [notes, setNotes] = useState<Note[]>([]);
  const coarse = useCoarsePointer();
  const workbench = useTaskWorkbench();

  const loadHabits = useCallback(async () => {
    if (!isNative) return;
    const day = dayKey(new Date());
    try {
      setHabits(await api.habitWindow(day, day, day, false));
    } catch {
      // The block keeps its previous rows.
    }
  }, []);
  const loadFocus = useCallback(async () => {
    if (!isNative) return;
    const [from, to] = dayStartEnd(new Date());
    try {
      const [summary, sessions] = await Promise.all([
        api.focusSummary(from, to, localTimeZone()),
        api.focusSessions(from, to, localTimeZone()),
      ]);
      setFocus(focusFigures(summary.totalMs, sessions));
    } catch {
      // The block keeps its previous figures.
    }
  }, []);
  const loadNotes = useCallback(async () => {
    if (!isNative) return;
    try {
      setNotes(await api.notes(null, null));
    } catch {
      // The block keeps its previous note.
    }
  }, []);
  const loadRun = useCallback(async () => {
    if (!isNative) return;
    try {
      const runId = (await api.templates()).find((t) => t.runningRunId)?.runningRunId;
      setRun(runId ? await api.run(runId) : null);
    } catch {
      // The block keeps its previous run.
    }
  }, []);
  useCoreChanged(["templates", "runs"], () => void loadRun());
  useCoreChanged(["habits", "habitEntries"], () => void loadHabits());
  useCoreChanged(["focusSessions"], () => void loadFocus());
  const rereadNotes = useMemo(() => coalesced(loadNotes), [loadNotes]);
  useCoreChanged(["notes"], rereadNotes);

  const loadTasks = useCallback(async () => {
    if (!isNative) return;
    const at = new Date();
    const [from, to] = dayStartEnd(at);
    const win = upcomingWindow(at);
    const tz = localTimeZone();
    // One window from the start of today to the end of the days ahead (they follow each
    // other), split here: every read of the block asks the core for one window.
    const [both, late] = await Promise.allSettled([
      api.windowItems(from, Math.max(to, win.to), tz, null),
      api.overdueDeadlines(from, tz),
    ]);
    if (both.status === "fulfilled") {
      setTodayItems(both.value.filter((i) => meetsWindow(i, from, to)));
      setUpcoming(upcomingItems(both.value.filter((i) => meetsWindow(i, win.from, win.to))));
    }
    if (late.status === "fulfilled") setOverdue(late.value);
  }, []);

  // On mount the five reads start together and the screen counts as loaded once all have
  // settled; a new day repeats the day-bound ones. The day read last is kept, so an effect
  // run again for the same day (a remount check) reads nothing.
  const readDay = useRef<string | null>(null);
  useEffect(() => {
    if (!isNative || readDay.current === today) return;
    const first = readDay.current === null;
    readDay.current = today;
    if (!first) {
      void loadTasks();
      void loadHabits();
      void loadFocus();
      return;
    }
    void Promise.allSettled([loadTasks(), loadHabits(), loadFocus(), loadRun(), loadNotes()]).then(() => setLoaded(true));
  }, [today]);
  const rereadTasks = useMemo(() => coalesced(loadTasks), [loadTasks]);
  useCoreChanged(["tasks", "recurrences", "occurrences"], rereadTasks);

  useEffect(() => {
    if (!isNative) return;
    readSetting("home.blocks")
      .then((text) => setLayout(parseHomeLayout(text)))
      .catch(() => setLayout(parseHomeLayout(null)));
  }, []);

  const storeLayout = (next: HomeLayout) => {
    setLayout(next);
    if (isNative) quietly(() => commands.settingsSet("home.blocks", JSON.stringify(next)));
  };

  const groups = todayGroups(todayItems, overdue);
  const habitFlags = habits.map((h) => h.days.find((d) => d.day === today)).filter((d): d is HabitDay => !!d);
  const summary = loaded ? summarySegments(groups, habitFlags, now) : null;
  const planned = habits.filter((h) => h.days.some((d) => d.day === today && d.planned));
  const met = planned.filter((h) => h.days.some((d) => d.day === today && d.met)).length;
  const habitRows = limitRows(planned, 4, expanded.has("habits"));
  const newest = [...notes].sort((a, b) => b.createdAt - a.createdAt)[0];
  const openNewest = () => newest && useAppStore.getState().openTarget({ kind: "note", id: newest.id });
  const notesToday = notes.filter((n) => dayKey(n.createdAt) === today).length;
  const win = upcomingWindow(now);
  const ready = loaded && layout !== null;
  const shownBlock = (id: HomeBlockId) => !!layout && !layout.hidden.includes(id);
  const folded = (id: HomeBlockId) => !!layout && layout.folded.includes(id);
  const fold = (id: HomeBlockId) => layout && storeLayout({ ...layout, folded: toggleIn(layout.folded, id) });
  const go = (section: string) => useAppStore.getState().setSection(section);
  const startFocus = () => quietly(() => api.focusStart("focus", null, null));
  const stopFocus = () => quietly(() => api.focusStop());
  const pauseOrResume = () => quietly(() => (running && isPaused(running) ? api.focusResume() : api.focusPause()));
  const elapsed = running ? formatClock(sessionElapsed(running, now.getTime())) : "";
  const newSketch = async () => {
    try {
      const sketch = await api.sketchCreate(null);
      useAppStore.getState().openTarget({ kind: "sketch", id: sketch.id });
    } catch {
      // Nothing opens when the sketch can not be made.
    }
  };
  const settingsButton = (
    <Button
      variant="ghost"
      size="sm"
      icon={narrow}
      className="h-set"
      aria-label="Настроить блоки"
      aria-expanded={settingsOpen}
      onClick={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        setSettingsAt(settingsOpen ? null : { top: r.bottom + 6, right: Math.max(8, window.innerWidth - r.right) });
      }}
    >
      <BlocksIcon />
      {!narrow && " Настроить блоки"}
    </Button>
  );

  const tick = (item: WindowItem, checked: boolean) => {
    const status = checked ? "done" : "open";
    if (item.occurrenceDate) quietly(() => api.occurrenceSetStatus(item.taskId, item.occurrenceDate!, status));
    else quietly(() => api.taskSetStatus(item.taskId, status));
  };

  const row = (item: WindowItem) => (
    <HomeTaskRow
      key={itemKey(item)}
      item={item}
      now={now}
      selected={workbench.openId === item.taskId}
      onTick={(c) => tick(item, c)}
      onOpen={() => workbench.openTask(item.taskId)}
      onMenu={(x, y) => void workbench.openMenu(item.taskId, { x, y })}
    />
  );

  const limited = limitTodayGroups(groups, 7, expanded.has("today"));
  const upcomingRows = limitRows(upcoming, 3, expanded.has("upcoming"));
  const expand = (id: HomeBlockId) => setExpanded((s) => new Set(s).add(id));

  // "data-loaded" marks the frame in which the day's blocks first show: the start-up
  // benchmark measures the program to the home screen, not to its empty header.
  return (
    <div className="screen home" data-loaded={ready || undefined}>
      {narrow ? (
        <>
          <PageHeader title="Дом" badge={<span className="chip">{homeDateChip(now)}</span>} actions={settingsButton} />
          {running && (
            <div className="fcpin" role="status">
              <b>{elapsed}</b>
              <span>{sessionLabel(running).text}</span>
              <span className="spacer" />
              <Button variant="ghost" icon size="sm" aria-label={isPaused(running) ? "Продолжить" : "Пауза"} onClick={pauseOrResume}>
                {isPaused(running) ? <IconPlay /> : <IconPause />}
              </Button>
              <Button size="sm" onClick={stopFocus}>Стоп</Button>
            </div>
          )}
        </>
      ) : (
        settingsButton
      )}
      <section className="hm-hello">
        <h1>{greeting(now, owner)}</h1>
        <p className="hint">{dayPhrase(today)}</p>
        <p className="sum">
          {summary === null
            ? " "
            : summary.map((seg, i) => (
                <span key={i}>
                  {i > 0 && " · "}
                  {seg.bold && <b>{seg.bold}</b>}
                  {seg.text}
                </span>
              ))}
        </p>
      </section>
      {ready && shownBlock("quick") && (
        <div className="h-quick" role="group" aria-label="Быстрые команды">
          <Button variant="primary" onClick={() => useAppStore.getState().setPaletteOpen(true)}>Новая задача</Button>
          <Button onClick={() => useAppStore.getState().setNoteOpen(true)}>Записка</Button>
          {running ? <Button onClick={stopFocus}>Стоп · {elapsed}</Button> : <Button onClick={startFocus}>Начать фокус</Button>}
          <Button onClick={() => go("templates")}>Шаблон</Button>
          <Button onClick={() => void newSketch()}>Эскиз</Button>
          <Button className="wide" onClick={() => useAppStore.getState().setPaletteOpen(true)}>
            Все команды <span className="kbd">Ctrl K</span>
          </Button>
        </div>
      )}
      {ready && (
        <div className="cols2">
          <div className="flex flex-col gap-4">
            <HomeBlock
              title="Сегодня"
              count={todayCountText(groups)}
              folded={folded("today")}
              onHeader={() => {
                useAppStore.getState().setAnchor(startOfDay(now).getTime());
                go("timeline");
              }}
              onFold={() => fold("today")}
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
                <Button variant="ghost" size="sm" onClick={() => expand("today")}>{moreButtonText(limited.hidden)}</Button>
              )}
            </HomeBlock>
            {shownBlock("upcoming") && (
              <HomeBlock
                title="Ближайшее"
                count={upcoming.length ? `${upcoming.length} ${pluralDeadline(upcoming.length)}` : "—"}
                folded={folded("upcoming")}
                onHeader={() => go("tasks")}
                onFold={() => fold("upcoming")}
              >
                <div className="sec-h">{win.label}</div>
                {upcomingRows.shown.map(row)}
                {upcoming.length === 0 && <div className="empty">До конца недели дедлайнов нет</div>}
                {upcomingRows.hidden.length > 0 && (
                  <Button variant="ghost" size="sm" onClick={() => expand("upcoming")}>{moreButtonText(upcomingRows.hidden)}</Button>
                )}
              </HomeBlock>
            )}
          </div>
          <div className="flex flex-col gap-4">
            {shownBlock("habits") && (
              <HomeBlock
                title="Привычки"
                count={planned.length ? `${met} из ${planned.length} отмечено` : "—"}
                folded={folded("habits")}
                onHeader={() => go("habits")}
                onFold={() => fold("habits")}
              >
                <HomeHabits
                  shown={habitRows.shown}
                  hidden={habitRows.hidden}
                  planned={planned.length}
                  allMet={planned.length > 0 && met === planned.length}
                  today={today}
                  onMore={() => expand("habits")}
                />
              </HomeBlock>
            )}
            {shownBlock("focus") && (
              <HomeBlock
                title="Фокус"
                count={running ? `${isPaused(running) ? "пауза" : "идёт"} ${elapsed}` : formatDuration(focus?.totalMs ?? 0)}
                folded={folded("focus")}
                onHeader={() => go("focus")}
                onFold={() => fold("focus")}
              >
                {running ? (
                  <div className={`fcbox running${isPaused(running) ? " paused" : ""}`}>
                    <div className="big">{elapsed}</div>
                    <div className="hint"><span className="dot" aria-hidden="true" /> {sessionLabel(running).text}</div>
                    <div className="row">
                      <Button onClick={pauseOrResume}>{isPaused(running) ? "Продолжить" : "Пауза"}</Button>
                      <Button onClick={stopFocus}><IconStop aria-hidden="true" /> Стоп</Button>
                    </div>
                  </div>
                ) : !focus || focus.ended === 0 ? (
                  <div className="fcbox">
                    <div className="empty">Сегодня ещё ничего не засекали</div>
                    <Button variant="primary" onClick={startFocus}>Начать</Button>
                  </div>
                ) : (
                  <div className="fcbox">
                    <div className="big">{formatDuration(focus.totalMs)}</div>
                    <div className="hint">{endedSessionsText(focus.ended, focus.last?.endedAt ?? null)}</div>
                    <Button onClick={startFocus}>Начать</Button>
                  </div>
                )}
                {focus?.last && (
                  <div className={`sess ${colorClass(focus.last.taskColor)}`}>
                    <span className="sess-bar" aria-hidden="true" />
                    {sessionTimeRange(focus.last)} · {sessionLabel(focus.last).text} · {formatDuration(sessionElapsed(focus.last, now.getTime()))}
                  </div>
                )}
              </HomeBlock>
            )}
            {shownBlock("notes") && (
              <HomeBlock
                title="Записки"
                count={notesToday > 0 ? `${notes.length} · ${notesToday} сегодня` : String(notes.length)}
                folded={folded("notes")}
                onHeader={() => go("notes")}
                onFold={() => fold("notes")}
              >
                {newest ? (
                  // Read-only here: opening the card, its menu and its task mark all lead to the
                  // note in the notes section, where it can be edited.
                  <div role="listbox" aria-label="Последняя записка">
                    <NoteCard note={newest} now={now} onOpen={openNewest} onMenu={openNewest} onToTask={openNewest} />
                  </div>
                ) : (
                  <div className="empty">Записок пока нет</div>
                )}
                <QuickNoteInput hint={false} phone={coarse} onSave={(text) => api.noteCreate(text)} />
              </HomeBlock>
            )}
            {shownBlock("run") && run && (
              <HomeBlock
                title="Шаблон в работе"
                count={`${run.done} из ${run.total}`}
                folded={folded("run")}
                onHeader={() => useAppStore.getState().openTarget({ kind: "run", id: run.run.id })}
                onFold={() => fold("run")}
              >
                <button type="button" className="li" onClick={() => useAppStore.getState().openTarget({ kind: "run", id: run.run.id })}>
                  <span>{run.run.name || run.templateName}</span>
                  <span className="rprog">
                    <i style={{ width: `${runPercent(run.done, run.total)}%` }} />
                  </span>
                </button>
              </HomeBlock>
            )}
          </div>
        </div>
      )}
      {settingsAt && layout && (
        <FloatingPanel label="Настроить блоки" keepOn=".h-set" className="pop3 setpop" style={settingsAt} onClose={() => setSettingsAt(null)}>
          <div className="h3">Что показывать на этом экране</div>
          {HOME_BLOCKS.map((b) => (
            <label key={b.id} className="srow">
              <input
                type="checkbox"
                disabled={b.locked}
                checked={!layout.hidden.includes(b.id)}
                onChange={() => storeLayout({ ...layout, hidden: toggleIn(layout.hidden, b.id) })}
              />
              <span>{b.title}</span>
              {b.hint && <span className="hint">{b.hint}</span>}
            </label>
          ))}
          <p className="hint">Порядок блоков постоянный — так экран всегда выглядит привычно. Свернуть блок можно стрелкой в его заголовке.</p>
        </FloatingPanel>
      )}
      {workbench.panel}
      {workbench.overlays}
    </div>
  );
}

// Two by two squares: the block settings.
function BlocksIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7" aria-hidden="true">
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
    </svg>
  );
}

function pluralDeadline(n: number): string {
  return pluralRu(n, "дедлайн", "дедлайна", "дедлайнов");
}

function HomeBlock({
  title, count, folded, onHeader, onFold, children,
}: { title: string; count: string; folded: boolean; onHeader: () => void; onFold: () => void; children: ReactNode }) {
  return (
    <section className="blk" aria-label={title}>
      <div className="blk-t">
        <button type="button" className="btn btn-ghost blk-h" onClick={onHeader}>
          <span className="h3">{title}</span> <span className="hint">{count}</span>
        </button>
        <span className="spacer" />
        <Button variant="ghost" icon size="sm" aria-label={folded ? "Развернуть" : "Свернуть"} aria-expanded={!folded} onClick={onFold}>
          {folded ? "▸" : "▾"}
        </Button>
      </div>
      {!folded && <div className="blk-b flex flex-col gap-1">{children}</div>}
    </section>
  );
}

function HomeTaskRow({
  item, now, selected, onTick, onOpen, onMenu,
}: { item: WindowItem; now: Date; selected: boolean; onTick: (checked: boolean) => void; onOpen: () => void; onMenu: (x: number, y: number) => void }) {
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
        onMenu(e.clientX, e.clientY);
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
          const r = e.currentTarget.getBoundingClientRect();
          onMenu(r.left, r.bottom + 4);
        }}
      >
        ⋯
      </button>
    </div>
  );
}
