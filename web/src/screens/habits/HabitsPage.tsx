// The Habits screen: a week or a month of days per habit, marked with a tap or a number,
// with the open habit's panel, the archive, the multi-selection and the CSV export. In
// compact layout a "Сегодня" list marks today quickly, and the table always shows a week.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CsvExportDialog } from "../../components/CsvExportDialog";
import { IconPlus } from "../../components/icons";
import { SelectionBar, useMultiPick } from "../../components/multiPick";
import { useWheelSteps } from "../../components/wheel";
import type { Habit, HabitWindowRow } from "../../lib/api";
import { isNative } from "../../lib/native";
import { useNarrowScreen } from "../../lib/screen";
import { dayKey, monthDays, parseDayKey, startOfDay, weekDays } from "../../lib/dates";
import { RecurrenceEditor } from "../../components/schedule/editors";
import { Button } from "../../components/ui/kit";
import { HabitArchive } from "./HabitArchive";
import { HabitForm, HabitPresets } from "./HabitForm";
import { HabitMenu } from "./HabitMenu";
import { HabitPanel } from "./HabitPanel";
import { HabitTable, rowHeight } from "./HabitTable";
import { HabitValuePopover } from "../../components/habits/HabitValuePopover";
import { HabitsHeader } from "./HabitsHeader";
import { HabitsToday } from "./HabitsToday";
import { currentAnchor, dayWindow, habitPeriodLabel, habitsCsvName, periodWindow, shortDayLabel, shownDays, steppedAnchor } from "./habitDays";
import { DEFAULT_DRAFT, DEFAULT_RULE, type HabitDraft, canAdd, newHabitInput, ruleChange } from "./habitDraft";
import { type HabitPeriod, type HabitPhoneView, habitCellTip, toggledValue } from "../../components/habits/habitRules";
import { dropPosition, inDisplayOrder } from "./rowDrag";
import { useHabits } from "./useHabits";
import { useRowDrag } from "./useRowDrag";
import { Tip } from "../../components/Tip";
import { useWallClock } from "../../lib/clock";

// A dropped order is shown at once and given up at the next read, or after this long.
const DISPLAY_ORDER_MS = 1500;

const CSV_NOTE = "Дни без записи — пустые ячейки, запись «0» — ноль. Архивные привычки не входят.";

function useToday(): string {
  return dayKey(useWallClock(60_000));
}

type ValuePopup = { habitId: string; day: string; value: number | null; anchor: HTMLElement };
type RepeatPopup = { habitId: string | null; rule: string; anchor: HTMLElement };

export function HabitsPage() {
  const narrow = useNarrowScreen();
  const today = useToday();
  const [period, setPeriod] = useState<HabitPeriod>("week");
  const [phoneView, setPhoneView] = useState<HabitPhoneView>("today");
  const [anchor, setAnchor] = useState(() => startOfDay(new Date()).getTime());
  const [shift, setShift] = useState(0);
  const effective: HabitPeriod = narrow ? "week" : period;
  const todayList = narrow && phoneView === "today";
  useEffect(() => setShift(0), [effective, narrow]);

  const days = useMemo(
    () => (todayList ? [parseDayKey(today)] : shownDays(anchor, effective, shift)),
    [todayList, today, anchor, effective, shift],
  );
  const shown = dayWindow(days);
  const month = periodWindow(anchor, "month");
  const [openId, setOpenId] = useState<string | null>(null);
  const data = useHabits({ from: shown.from, to: shown.to, today, openId, statsFrom: month.from, statsTo: month.to });
  const { actions } = data;

  const [order, setOrder] = useState<string[] | null>(null);
  useEffect(() => setOrder(null), [data.reads]);
  useEffect(() => {
    if (!order) return;
    const t = setTimeout(() => setOrder(null), DISPLAY_ORDER_MS);
    return () => clearTimeout(t);
  }, [order]);
  const rows = useMemo(() => inDisplayOrder(data.rows, (r) => r.habit.id, order), [data.rows, order]);
  const ids = useMemo(() => rows.map((r) => r.habit.id), [rows]);
  const open = rows.find((r) => r.habit.id === openId)?.habit ?? null;
  // The panel follows its habit; one that left the list (archived, deleted) closes it.
  useEffect(() => {
    if (openId && data.reads > 0 && !data.rows.some((r) => r.habit.id === openId)) setOpenId(null);
  }, [data.reads]);

  const pick = useMultiPick(ids, (picked) => {
    actions.removeMany(picked);
    if (openId && picked.includes(openId)) setOpenId(null);
  });

  const [menu, setMenu] = useState<{ habit: Habit; point: { x: number; y: number } } | null>(null);
  const [repeat, setRepeat] = useState<RepeatPopup | null>(null);
  const [draft, setDraft] = useState<HabitDraft | null>(null);
  const [valuePopup, setValuePopup] = useState<ValuePopup | null>(null);
  const [tip, setTip] = useState<{ habitId: string; day: string; cell: HTMLElement } | null>(null);
  const [csvPeriod, setCsvPeriod] = useState<HabitPeriod | null>(null);
  const [archiveOpen, setArchiveOpen] = useState(false);

  const body = useRef<HTMLDivElement>(null);
  useWheelSteps(body, (step) => setShift((s) => s + step));
  const tableRoot = useRef<HTMLDivElement>(null);
  const { drag, onGrip } = useRowDrag(ids, rowHeight(effective), tableRoot, (next, id) => {
    setOrder(next);
    actions.move(id, dropPosition(next, id));
  });

  const closePanel = useCallback(() => setOpenId(null), []);
  const select = (habit: Habit, withCtrl: boolean) => {
    if (withCtrl) pick.toggle(habit.id, openId);
    else setOpenId((current) => (current === habit.id ? null : habit.id));
  };
  const openValue = (row: HabitWindowRow, day: string, value: number | null, anchor: HTMLElement) => {
    setTip(null);
    setValuePopup({ habitId: row.habit.id, day, value, anchor });
  };
  const addDraft = () => {
    if (!draft || !canAdd(draft)) return;
    actions.create(newHabitInput(draft, today));
    setDraft(null);
  };
  const saveRule = (rule: string | null) => {
    if (!repeat) return;
    if (repeat.habitId) actions.update(repeat.habitId, ruleChange(rule));
    else setDraft((d) => d && { ...d, rrule: rule ?? DEFAULT_RULE });
  };

  const exportDays = csvPeriod === "month" ? monthDays(anchor) : weekDays(anchor);
  const saveCsv = (shape: "table" | "entries", separator: "comma" | "semicolon") => {
    if (!csvPeriod) return;
    const window = periodWindow(anchor, csvPeriod);
    actions
      .saveCsv({ fromDay: window.from, toDay: window.to, today, shape, separator, suggestedName: habitsCsvName(exportDays, csvPeriod) })
      .then(() => setCsvPeriod(null), () => {
        // The dialog stays, its save button spent; it can still be closed.
      });
  };

  const popupRow = valuePopup && rows.find((r) => r.habit.id === valuePopup.habitId);
  const tipRow = tip && rows.find((r) => r.habit.id === tip.habitId);
  const tipDay = tip && tipRow?.days.find((d) => d.day === tip.day);
  const tipText = tipRow && tipDay ? habitCellTip(tipRow.habit, tipDay) : null;
  const empty = rows.length === 0 && data.archived.length === 0 && !draft;
  // Until the first read the screen can not tell an empty list from one on its way.
  const ready = !isNative || data.reads > 0;

  return (
    <div className="screen habits">
      <HabitsHeader
        compact={narrow}
        badge={todayList ? shortDayLabel(parseDayKey(today)) : habitPeriodLabel(days, effective)}
        period={period}
        phoneView={phoneView}
        todayList={todayList}
        onStep={(step) => setAnchor(steppedAnchor(anchor, effective, step).getTime())}
        onToday={() => {
          setShift(0);
          setAnchor(currentAnchor(new Date(), effective).getTime());
        }}
        onPeriod={setPeriod}
        onPhoneView={setPhoneView}
        onExport={() => setCsvPeriod(effective)}
      />
      <div ref={body} className="hb-body">
        <SelectionBar count={pick.picked.length} onDelete={pick.remove} onClear={pick.clear} />
        {ready && empty && <HabitPresets onNew={() => setDraft(DEFAULT_DRAFT)} onPreset={(d) => actions.create(newHabitInput(d, today))} />}
        {ready && !empty && (
          <>
            {todayList ? (
              <HabitsToday
                rows={rows}
                today={today}
                selectedId={openId}
                onOpen={(habit) => setOpenId(habit.id)}
                onMenu={(habit, point) => setMenu({ habit, point })}
                onValue={(habit, value) => actions.mark(habit.id, today, value)}
                onExact={(row, el) => openValue(row, today, row.days[0]?.value ?? null, el)}
                onNew={() => setDraft(DEFAULT_DRAFT)}
              />
            ) : (
              <HabitTable
                rows={rows}
                days={days}
                period={effective}
                today={today}
                selectedId={openId}
                picked={pick.picked}
                drag={drag}
                rootRef={tableRoot}
                activeCell={valuePopup && { habitId: valuePopup.habitId, day: valuePopup.day }}
                onSelect={select}
                onMenu={(habit, point) => setMenu({ habit, point })}
                onCell={(row, day, el) => {
                  if (row.habit.kind === "bool") actions.mark(row.habit.id, day.day, toggledValue(day.value));
                  else openValue(row, day.day, day.value, el);
                }}
                onCellHover={(cell, el) => setTip({ ...cell, cell: el })}
                onCellLeave={() => setTip(null)}
                onGrip={(habit, e) => onGrip(habit.id, e)}
              />
            )}
            {draft ? (
              <HabitForm
                draft={draft}
                onChange={setDraft}
                onRepeat={(el) => setRepeat({ habitId: null, rule: draft.rrule, anchor: el })}
                onAdd={addDraft}
                onCancel={() => setDraft(null)}
              />
            ) : (
              !todayList && (
                <Button variant="ghost" className="h-add" onClick={() => setDraft(DEFAULT_DRAFT)}>
                  <IconPlus aria-hidden="true" /> Новая привычка
                </Button>
              )
            )}
            {!todayList && (
              <HabitArchive
                archived={data.archived}
                counts={data.counts}
                open={archiveOpen}
                onToggle={() => setArchiveOpen((o) => !o)}
                onRestore={(habit) => actions.setArchived(habit.id, false)}
              />
            )}
          </>
        )}
      </div>
      {tip && tipText && (
        // Centred over its cell; under it where the window has no room above.
        <Tip anchor={tip.cell} place={{ placement: "top", gap: 8 }} className="tip2 h-tip" onGone={() => setTip(null)}>{tipText}</Tip>
      )}
      {valuePopup && popupRow && (
        <HabitValuePopover
          key={`${valuePopup.habitId}:${valuePopup.day}`}
          habit={popupRow.habit}
          value={valuePopup.value}
          anchor={valuePopup.anchor}
          onApply={(value) => {
            actions.mark(valuePopup.habitId, valuePopup.day, value);
            setValuePopup(null);
          }}
          onClose={() => setValuePopup(null)}
        />
      )}
      {open && (
        <HabitPanel
          habit={open}
          stats={data.stats}
          periodCaption={habitPeriodLabel(monthDays(anchor), "month")}
          actions={{
            onChange: (change) => actions.update(open.id, change),
            onArchive: () => actions.setArchived(open.id, true),
            onRepeat: (el) => setRepeat({ habitId: open.id, rule: open.rrule, anchor: el }),
            onClose: closePanel,
          }}
        />
      )}
      {menu && (
        <HabitMenu
          habit={menu.habit}
          anchor={menu.point}
          onClose={() => setMenu(null)}
          actions={{
            onEdit: () => setOpenId(menu.habit.id),
            onColor: (color) => actions.update(menu.habit.id, { color }),
            onArchive: () => actions.setArchived(menu.habit.id, true),
            onDelete: () => actions.remove(menu.habit.id),
          }}
        />
      )}
      {repeat && (
        <RecurrenceEditor
          rrule={repeat.rule}
          anchor={repeat.anchor}
          onSave={(rule) => saveRule(rule)}
          onClear={() => saveRule(null)}
          onClose={() => setRepeat(null)}
        />
      )}
      {csvPeriod && (
        <CsvExportDialog
          withFormat
          period={csvPeriod}
          periodLabel={habitPeriodLabel(exportDays, csvPeriod)}
          fileName={habitsCsvName(exportDays, csvPeriod)}
          note={CSV_NOTE}
          onPeriod={setCsvPeriod}
          onSave={saveCsv}
          onClose={() => setCsvPeriod(null)}
        />
      )}
    </div>
  );
}
