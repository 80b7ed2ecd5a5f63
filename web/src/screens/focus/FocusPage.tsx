// The Focus screen: the timer and the meditation, today's sessions, the question after every
// stop, a past session added by hand, and the history of a week or a month with its export.
// The running session is the shell's (the store's `running`); this screen only reads it.

import { useEffect, useRef, useState } from "react";
import { CsvExportDialog } from "../../components/CsvExportDialog";
import { SidePanel } from "../../components/SidePanel";
import { SelectionBar, useMultiPick } from "../../components/multiPick";
import type { CsvSeparator, FocusSession, Task } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { formatDuration } from "../../lib/focusTime";
import { useOverlayClose } from "../../lib/overlay";
import { useCoarsePointer, useNarrowScreen } from "../../lib/screen";
import { useAppStore } from "../../lib/store";
import { localTimeZone } from "../../lib/timezone";
import { type CalendarPeriod, currentAnchor, dayKey, startOfDay, steppedAnchor } from "../../lib/dates";
import { BottomSheet } from "../../components/ui/kit";
import { FocusHeader } from "./FocusHeader";
import { FocusHistory } from "./FocusHistory";
import { FocusTimer } from "./FocusTimer";
import { ManualSessionForm } from "./ManualSessionForm";
import { MeditationOverlay } from "./MeditationOverlay";
import { MeditationSetup } from "./MeditationSetup";
import { SessionMenu } from "./SessionMenu";
import { SessionSummary } from "./SessionSummary";
import { SessionTaskPicker } from "./SessionTaskPicker";
import { TodaySessions } from "./TodaySessions";
import { type FocusMode, finishedTotal, manualSession, noteValue, pickableIds, todayMs, todayRows } from "./focusLogic";
import { csvWindow, focusPeriodLabel } from "./historyLogic";
import { DEFAULT_MEDITATION_MINUTES } from "./meditationLogic";
import { useFocusActions, useFocusHistory, usePickerTasks, useSessionPlan, useTodaySessions } from "./useFocusData";

const CSV_NOTE = "Одна строка — одна сессия: начало, конец, минуты, задача, пометка и вид. Идущая сессия в файл не попадает.";

type View = { kind: "timer" } | { kind: "summary"; session: FocusSession } | { kind: "add" } | { kind: "history" };
const TIMER: View = { kind: "timer" };

type Picker = { anchor: HTMLElement; target: "pre" | "session" };
type Meditation = { targetMs: number; startedAt: number };

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  return now;
}

export function FocusPage() {
  const compact = useNarrowScreen();
  const coarse = useCoarsePointer();
  const now = useNow();
  const [zone] = useState(localTimeZone);
  const running = useAppStore((s) => s.running);
  const today = useTodaySessions(zone);
  const tasks = usePickerTasks();
  const actions = useFocusActions(zone);

  const [mode, setMode] = useState<FocusMode>("timer");
  const [view, setView] = useState<View>(TIMER);
  const toTimer = () => setView(TIMER);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [preTask, setPreTask] = useState<Task | null>(null);
  const [picker, setPicker] = useState<Picker | null>(null);
  const [menu, setMenu] = useState<{ session: FocusSession; point: { x: number; y: number } } | null>(null);
  const [minutes, setMinutes] = useState(DEFAULT_MEDITATION_MINUTES);
  const [meditation, setMeditation] = useState<Meditation | null>(null);
  const [period, setPeriod] = useState<CalendarPeriod>("week");
  const [anchor, setAnchor] = useState(() => startOfDay(new Date()).getTime());
  const [csvPeriod, setCsvPeriod] = useState<CalendarPeriod | null>(null);

  const historyOpen = view.kind === "history";
  const history = useFocusHistory(historyOpen, anchor, period, zone);
  const summary = view.kind === "summary" ? view.session : null;
  const plan = useSessionPlan(summary, zone);

  // A session that starts anywhere (here, in the mini window, on another device) brings the timer back.
  const hadRunning = useRef(false);
  useEffect(() => {
    if (running && !hadRunning.current) setView(TIMER);
    hadRunning.current = running !== null;
  }, [running]);

  // In compact layout Escape and the back action leave the summary, the form and the history.
  useOverlayClose(toTimer, compact && view.kind !== "timer");

  const rows = todayRows(running, today);
  const todayKey = dayKey(now);
  const finished = finishedTotal(today, todayKey);
  const pick = useMultiPick(pickableIds(today, history.sessions), actions.removeMany);

  const select = (session: FocusSession, withCtrl: boolean) => {
    if (!withCtrl) setSelectedId(session.id);
    else if (session.endedAt !== null) pick.toggle(session.id, selectedId);
  };
  const openPicker = (el: HTMLElement, target: Picker["target"]) => setPicker({ anchor: el, target });

  const showSummaryOf = (id: string) => (session: FocusSession) =>
    setView((v) => (v.kind === "summary" && v.session.id === id ? { kind: "summary", session } : v));
  const updateSummary = (session: FocusSession, change: Parameters<typeof actions.update>[1]) =>
    reported(async () => showSummaryOf(session.id)(await actions.update(session.id, change)));
  const pickTask = (task: Task | null) => {
    if (!picker) return;
    if (picker.target === "pre") setPreTask(task);
    else if (summary) void updateSummary(summary, task ? { taskId: task.id, note: null } : { taskId: null });
    else if (running) void reported(() => actions.update(running.id, { taskId: task?.id ?? null }));
  };

  const stop = () => reported(async () => setView({ kind: "summary", session: await actions.stop() }));
  const start = () => {
    actions.start(preTask?.id ?? null);
    setPreTask(null);
  };
  const startMeditation = () => {
    const targetMs = minutes * 60_000;
    void reported(async () => {
      const session = await actions.startMeditation(targetMs);
      setMeditation({ targetMs, startedAt: session?.startedAt ?? Date.now() });
    });
  };
  const finishMeditation = () => {
    void reported(() => actions.stop()).then(() => setMeditation(null));
  };
  // A refusal rejects, and the form shows its reason.
  const addManual = async (startText: string, endText: string, note: string) => {
    const at = manualSession(todayKey, startText, endText);
    // The form's «Добавить» is disabled while its span has no length.
    if (!at || "refusal" in at) return;
    await actions.add("focus", at.startedAt, at.endedAt, preTask?.id ?? null, noteValue(note));
    setPreTask(null);
    toTimer();
  };
  const saveCsv = (separator: CsvSeparator) => {
    if (!csvPeriod) return;
    actions.saveCsv(csvWindow(anchor, csvPeriod), separator).then(() => setCsvPeriod(null), () => {
      // The dialog stays, its save button spent; it can still be closed.
    });
  };

  const badge = historyOpen ? `период ${formatDuration(history.summary.totalMs)}` : `сегодня ${formatDuration(todayMs(finished, running, now))}`;
  const periodCaption = focusPeriodLabel(anchor, period);

  const timerOrSetup =
    mode === "timer" ? (
      <FocusTimer
        showKeyHint={!compact}
        running={running}
        now={now}
        preTask={preTask}
        keysOn={meditation === null}
        onPickTask={(el) => openPicker(el, running ? "session" : "pre")}
        onClearTask={() => (running ? void reported(() => actions.update(running.id, { taskId: null })) : setPreTask(null))}
        onStart={start}
        onPause={actions.pause}
        onResume={actions.resume}
        onStop={() => void stop()}
      />
    ) : (
      <MeditationSetup minutes={minutes} anyRunning={running !== null} coarse={coarse} onMinutes={setMinutes} onStart={startMeditation} />
    );
  const summaryView = summary && (
    <SessionSummary
      key={summary.id}
      session={summary}
      plan={plan}
      onNote={(note) => void reported(() => actions.update(summary.id, { note }))}
      onPickTask={(el) => openPicker(el, "session")}
      onClearTask={() => void updateSummary(summary, { taskId: null })}
      onSave={(note) => {
        void reported(() => actions.update(summary.id, { note }));
        toTimer();
      }}
      onSkip={toTimer}
    />
  );
  const addView = view.kind === "add" && (
    <ManualSessionForm day={todayKey} task={preTask} onPickTask={(el) => openPicker(el, "pre")} onSubmit={addManual} onCancel={toTimer} />
  );
  const historyView = historyOpen && (
    <FocusHistory
      period={period}
      onPeriod={setPeriod}
      periodCaption={periodCaption}
      showHead={!compact}
      data={history}
      now={now}
      onMenu={(session, point) => setMenu({ session, point })}
      pickedIds={pick.picked}
      onPick={(session) => pick.toggle(session.id)}
    />
  );
  const todayList = (
    <TodaySessions
      sessions={rows}
      now={now}
      finishedTotal={finished}
      selectedId={selectedId}
      pickedIds={pick.picked}
      onSelect={select}
      onMenu={(session, point) => setMenu({ session, point })}
      onAdd={() => setView({ kind: "add" })}
      onHistory={() => setView(historyOpen ? TIMER : { kind: "history" })}
      historyOpen={historyOpen}
      onMove={actions.move}
    />
  );

  let body;
  if (compact) {
    body = historyOpen ? historyView : (
      <>
        {timerOrSetup}
        {todayList}
        {summaryView && <BottomSheet label="Итог сессии" onClose={toTimer}>{summaryView}</BottomSheet>}
        {addView && <BottomSheet label="Сессия задним числом" onClose={toTimer}>{addView}</BottomSheet>}
      </>
    );
  } else {
    body = (
      <div className="fc-split">
        <SidePanel id="focus" defaultWidth={272}>{todayList}</SidePanel>
        <div className="fc-main">{historyView || summaryView || addView || timerOrSetup}</div>
      </div>
    );
  }

  return (
    <div className="screen focus">
      <FocusHeader
        compact={compact}
        history={historyOpen}
        badge={badge}
        periodCaption={periodCaption}
        mode={mode}
        period={period}
        onMode={setMode}
        onPeriod={setPeriod}
        onStep={(step) => setAnchor(steppedAnchor(anchor, period, step).getTime())}
        onToday={() => setAnchor(currentAnchor(new Date(), period).getTime())}
        onExport={() => setCsvPeriod(period)}
        onHistory={() => setView({ kind: "history" })}
        onAdd={() => setView({ kind: "add" })}
        onTimer={toTimer}
      />
      <div className="fc-body">
        <SelectionBar count={pick.picked.length} onDelete={pick.remove} onClear={pick.clear} />
        {body}
      </div>
      {picker && (
        <SessionTaskPicker tasks={tasks} today={todayKey} anchor={picker.anchor} onPick={pickTask} onClose={() => setPicker(null)} />
      )}
      {menu && (
        <SessionMenu
          session={menu.session}
          anchor={menu.point}
          onClose={() => setMenu(null)}
          actions={{
            onEdit: () => setView({ kind: "summary", session: menu.session }),
            onLinkTask: () => setView({ kind: "summary", session: menu.session }),
            onDuplicate: () => actions.duplicate(menu.session),
            onDelete: () => actions.remove(menu.session.id),
          }}
        />
      )}
      {csvPeriod && (
        <CsvExportDialog
          withFormat={false}
          period={csvPeriod}
          periodLabel={focusPeriodLabel(anchor, csvPeriod)}
          fileName={csvWindow(anchor, csvPeriod).fileName}
          note={CSV_NOTE}
          onPeriod={setCsvPeriod}
          onSave={(_format, separator) => saveCsv(separator)}
          onClose={() => setCsvPeriod(null)}
        />
      )}
      {meditation && <MeditationOverlay targetMs={meditation.targetMs} startedAt={meditation.startedAt} onFinish={finishMeditation} />}
    </div>
  );
}
