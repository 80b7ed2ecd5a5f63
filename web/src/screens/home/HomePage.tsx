// The Home screen: greeting, phrase and summary of the day, quick commands, and the day's
// blocks. Blocks whose commands the core does not offer stay empty.

import { useEffect, useState } from "react";
import { PageHeader } from "../../components/PageHeader";
import { useTaskWorkbench } from "../../components/task/useTaskWorkbench";
import { Button } from "../../components/ui/kit";
import { type HabitDay, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { dayKey } from "../../lib/dates";
import { useNarrowScreen } from "../../lib/screen";
import { useAppStore } from "../../lib/store";
import { goTo } from "./HomeBlock";
import { FocusBlock, FocusPin, useFocusControls } from "./HomeFocus";
import { HabitsBlock } from "./HomeHabits";
import { NotesBlock } from "./HomeNotes";
import { RunBlock } from "./HomeRun";
import { useBlockSettings } from "./HomeSettings";
import { TodayBlock, UpcomingBlock } from "./HomeTasks";
import { type HomeBlockId, dayPhrase, greeting, homeDateChip, summarySegments, todayGroups, toggleIn } from "./homeLogic";
import { useHomeFocus, useHomeHabits, useHomeLayout, useHomeNotes, useHomeRun, useHomeTasks } from "./useHomeData";
import { useWallClock } from "../../lib/clock";

export function HomePage({ owner }: { owner: string }) {
  const [running, setRunning] = useState(false);
  const now = useWallClock(running ? 1000 : 60_000);
  const focus = useFocusControls(now);
  useEffect(() => setRunning(!!focus.running), [focus.running]);
  const today = dayKey(now);

  const tasks = useHomeTasks(today);
  const habits = useHomeHabits(today);
  const figures = useHomeFocus(today);
  const notes = useHomeNotes();
  const run = useHomeRun();
  const [layout, storeLayout] = useHomeLayout();
  const [expanded, setExpanded] = useState<Set<HomeBlockId>>(new Set());
  const narrow = useNarrowScreen();
  const workbench = useTaskWorkbench();
  const settings = useBlockSettings(narrow, layout, storeLayout);

  const loaded = [tasks, habits, figures, notes, run].every((source) => source.settled);
  const ready = loaded && layout !== null;
  useEffect(() => {
    // On the page's timeline: when the day's blocks first show (start-up figures).
    if (ready && performance.getEntriesByName("home-shown").length === 0) performance.mark("home-shown");
  }, [ready]);
  const groups = todayGroups(tasks.value.today, tasks.value.overdue);
  const habitFlags = habits.value.map((h) => h.days.find((d) => d.day === today)).filter((d): d is HabitDay => !!d);
  const summary = loaded ? summarySegments(groups, habitFlags, now) : null;
  const planned = habits.value.filter((h) => h.days.some((d) => d.day === today && d.planned));
  const met = planned.filter((h) => h.days.some((d) => d.day === today && d.met)).length;

  const shown = (id: HomeBlockId) => !!layout && !layout.hidden.includes(id);
  const frame = (id: HomeBlockId) => ({
    folded: !!layout && layout.folded.includes(id),
    onFold: () => layout && storeLayout({ ...layout, folded: toggleIn(layout.folded, id) }),
  });
  const more = (id: HomeBlockId) => ({
    expanded: expanded.has(id),
    onExpand: () => setExpanded((s) => new Set(s).add(id)),
  });
  const newSketch = () =>
    reported(async () => {
      const sketch = await api.sketchCreate();
      useAppStore.getState().openTarget({ kind: "sketch", id: sketch.id });
    });

  // "data-loaded" marks the frame in which the day's blocks first show: the start-up
  // benchmark measures the program to the home screen, not to its empty header.
  return (
    <div className="screen home" data-loaded={ready || undefined}>
      {narrow ? (
        <>
          <PageHeader title="Дом" badge={<span className="chip">{homeDateChip(now)}</span>} actions={settings.button} />
          <FocusPin focus={focus} />
        </>
      ) : (
        settings.button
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
      {ready && shown("quick") && (
        <div className="h-quick" role="group" aria-label="Быстрые команды">
          <Button variant="primary" onClick={() => useAppStore.getState().setPaletteOpen(true)}>Новая задача</Button>
          <Button onClick={() => useAppStore.getState().setNoteOpen(true)}>Записка</Button>
          {focus.running ? <Button onClick={focus.stop}>Стоп · {focus.elapsed}</Button> : <Button onClick={focus.start}>Начать фокус</Button>}
          <Button onClick={() => goTo("templates")}>Шаблон</Button>
          <Button onClick={() => void newSketch()}>Эскиз</Button>
          <Button className="wide" onClick={() => useAppStore.getState().setPaletteOpen(true)}>
            Все команды <span className="kbd">Ctrl K</span>
          </Button>
        </div>
      )}
      {ready && (
        <div className="cols2">
          <div className="flex flex-col gap-4">
            <TodayBlock groups={groups} now={now} workbench={workbench} {...more("today")} {...frame("today")} />
            {shown("upcoming") && (
              <UpcomingBlock upcoming={tasks.value.upcoming} now={now} workbench={workbench} {...more("upcoming")} {...frame("upcoming")} />
            )}
          </div>
          <div className="flex flex-col gap-4">
            {shown("habits") && <HabitsBlock planned={planned} met={met} today={today} {...more("habits")} {...frame("habits")} />}
            {shown("focus") && <FocusBlock figures={figures.value} focus={focus} now={now} {...frame("focus")} />}
            {shown("notes") && <NotesBlock notes={notes.value} now={now} {...frame("notes")} />}
            {shown("run") && run.value && <RunBlock run={run.value} {...frame("run")} />}
          </div>
        </div>
      )}
      {settings.panel}
      {workbench.panel}
      {workbench.overlays}
    </div>
  );
}
