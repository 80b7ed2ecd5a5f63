// The narrow calendar: a scrolling run of weeks that folds to one week, with the picked
// day's list under it.

import { type ReactNode, useLayoutEffect, useMemo, useRef, useState } from "react";
import { PageHeader } from "../../components/PageHeader";
import { RefusalLine, useSentText } from "../../components/sentText";
import { IconChevronLeft, IconChevronRight, IconPlus, IconRepeat, IconTimeline } from "../../components/icons";
import { WEEKDAY_SHORT, addDays, dayKey, isWeekend, monthName, parseDateKey, startOfDay, startOfMonth, startOfWeek } from "../../lib/dates";
import type { WindowItem } from "../../lib/api";
import { itemKey } from "../../lib/timeline";
import { Button, Checkbox, ImportanceBars, colorClass } from "../../components/ui/kit";
import { type Chip, dayItems, deadlineCaption, isMultiDay, monthLayout, monthWeeks, spanCaption, tasksCount, weekdayDayMonth } from "./monthLayout";
import { PAGER_ROW, handleGesture, pagerJump, pagerScroll, pagerScrollTop } from "./pagerLogic";

export interface PhoneMonthPagerProps {
  month: number;
  now: Date;
  held: Date[];
  items: WindowItem[];
  selected: string | null;
  openId: string | null;
  onMonth: (month: number) => void;
  onBase: (week: Date) => void;
  onCreate: (day: string, title: string) => Promise<unknown>;
  onOpen: (item: WindowItem) => void;
  onMenu: (item: WindowItem, x: number, y: number) => void;
  onTick: (item: WindowItem, done: boolean) => void;
  onOpenDay: (day: string) => void;
  children?: ReactNode;
}

export function PhoneMonthPager({
  month, now, held, items, selected, openId, onMonth, onBase, onCreate, onOpen, onMenu, onTick, onOpenDay, children,
}: PhoneMonthPagerProps) {
  const [picked, setPicked] = useState(() => dayKey(now));
  const [folded, setFolded] = useState(false);
  const [pending, setPending] = useState<{ week: Date; offset: number } | null>(() => ({ week: monthWeeks(startOfMonth(month))[0], offset: 0 }));
  const rebasing = useRef(false);
  const scroller = useRef<HTMLDivElement>(null);
  const quickAdd = useRef<HTMLInputElement>(null);
  const visibleRows = folded ? 1 : 5;
  const layout = useMemo(() => monthLayout(items, held), [items, held]);
  const todayKey = dayKey(now);

  // After the run is re-based or a jump is asked for, the scroll lands on the target week.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !pending) return;
    const first = held[0].getTime();
    const last = held[held.length - 1].getTime();
    const week = startOfWeek(pending.week).getTime();
    if (week < first || week > last) return;
    el.scrollTop = pagerScrollTop(held, pending);
    setPending(null);
    rebasing.current = false;
  });

  const scrollTo = (week: Date) => {
    onBase(week);
    setPending({ week, offset: 0 });
  };
  const jump = (delta: number | null) => {
    const j = pagerJump(month, delta, now, folded);
    onMonth(j.month);
    setPicked(dayKey(j.picked));
    scrollTo(j.scrollWeek);
  };
  const pick = (key: string) => {
    setPicked(key);
    if (folded) {
      const m = startOfMonth(parseDateKey(key)).getTime();
      if (m !== month) onMonth(m);
    }
  };
  const setFold = (fold: boolean) => {
    setFolded(fold);
    const day = parseDateKey(picked);
    if (fold) scrollTo(startOfWeek(day));
    else {
      onMonth(startOfMonth(day).getTime());
      scrollTo(monthWeeks(startOfMonth(day))[0]);
    }
  };

  const onScroll = () => {
    const el = scroller.current;
    if (!el || pending) return;
    const s = pagerScroll(el.scrollTop, visibleRows, held, month, rebasing.current);
    if (s.month !== null) onMonth(s.month);
    if (s.rebase) {
      rebasing.current = true;
      onBase(s.rebase.week);
      setPending(s.rebase);
    }
  };

  const handle = useRef<{ y: number } | null>(null);
  const pickedDate = parseDateKey(picked);
  const list = dayItems(layout, picked);
  const countText = (n: number) => (n ? tasksCount(n) : "свободно");
  const thisYear = new Date(now).getFullYear();
  const year = new Date(month).getFullYear();

  return (
    <div className="screen calendar phone">
      <PageHeader
        title={monthName(month)}
        badge={year !== thisYear ? <span className="badge">{year}</span> : undefined}
        actions={
          <>
            <Button size="sm" aria-label="Назад" onClick={() => jump(-1)}><IconChevronLeft /></Button>
            <Button size="sm" aria-label="Вперёд" onClick={() => jump(1)}><IconChevronRight /></Button>
            <Button size="sm" onClick={() => jump(null)}>Сегодня</Button>
          </>
        }
      />
      <div className="pg-wd">
        <span />
        {WEEKDAY_SHORT.map((d) => <span key={d}>{d}</span>)}
      </div>
      <div ref={scroller} className="pg-run" style={{ height: visibleRows * PAGER_ROW }} onScroll={onScroll}>
        {layout.weeks.map((w) => {
          const holdsToday = w.days.some((d) => dayKey(d) === todayKey);
          return (
            <div key={w.first.getTime()} className="pg-week" style={{ height: PAGER_ROW }}>
              <span className={`wkn${holdsToday ? " today" : ""}`}>
                {w.week}
              </span>
              {w.days.map((d) => {
                const key = dayKey(d);
                const chips = dayItems(layout, key);
                const cls = ["pg-day"];
                if (!folded && startOfMonth(d).getTime() !== startOfMonth(month).getTime()) cls.push("out");
                if (key === todayKey) cls.push("today");
                if (key === picked) cls.push("sel");
                if (isWeekend(d)) cls.push("wknd");
                if (startOfDay(d).getTime() < startOfDay(now).getTime()) cls.push("past");
                return (
                  <button
                    key={key}
                    type="button"
                    className={cls.join(" ")}
                    aria-pressed={key === picked}
                    aria-label={`${weekdayDayMonth(d)}: ${countText(chips.length)}`}
                    onClick={() => pick(key)}
                    onDoubleClick={() => {
                      pick(key);
                      quickAdd.current?.focus();
                    }}
                  >
                    <span className="dn">{d.getDate()}</span>
                    <span className="dots" aria-hidden="true">
                      {chips.slice(0, 3).map((c) => (
                        <i
                          key={c.key}
                          className={`${colorClass(c.item.color)}${c.deadline ? " dl" : ""}`}
                        />
                      ))}
                      {chips.length > 3 && <span className="n">+{chips.length - 3}</span>}
                    </span>
                  </button>
                );
              })}
              {w.bars
                .filter((b) => b.row < 3)
                .map((b) => {
                  const lastDay = addDays(w.first, b.col + b.span - 1);
                  const cls = ["pg-bar", colorClass(b.item.color)];
                  if (b.continuesLeft) cls.push("cl");
                  if (b.continuesRight) cls.push("cr");
                  if (startOfDay(lastDay).getTime() < startOfDay(now).getTime()) cls.push("past");
                  return (
                    <span
                      key={b.key}
                      className={cls.join(" ")}
                      aria-hidden="true"
                      style={{
                        left: `calc(32px + (100% - 32px) * ${b.col / 7})`,
                        width: `calc((100% - 32px) * ${b.span / 7})`,
                        bottom: 4 + 4 * b.row,
                      }}
                    />
                  );
                })}
            </div>
          );
        })}
      </div>
      <button
        type="button"
        className="pg-grab"
        aria-label={folded ? "Развернуть сетку до месяца" : "Свернуть сетку до недели"}
        onPointerDown={(e) => {
          handle.current = { y: e.clientY };
        }}
        onPointerUp={(e) => {
          const start = handle.current;
          handle.current = null;
          if (!start) return;
          const g = handleGesture(e.clientY - start.y);
          setFold(g === "toggle" ? !folded : g === "fold");
        }}
        onPointerCancel={() => {
          handle.current = null;
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            setFold(!folded);
          }
        }}
      >
        <span className="bs-grab" aria-hidden="true" />
        <span className="hint">{folded ? "потяни вниз — весь месяц" : "потяни вверх — останется одна неделя"}</span>
      </button>
      <section className="pg-list" aria-label="День">
        <h2 className="h3">{weekdayDayMonth(pickedDate)} <span className="hint">{countText(list.length)}</span></h2>
        {list.map((chip) => (
          <PagerDayItem
            key={chip.key}
            chip={chip}
            now={now}
            selected={chip.key === selected || openId === chip.item.taskId}
            onTick={(done) => onTick(chip.item, done)}
            onOpen={() => onOpen(chip.item)}
            onMenu={(x, y) => onMenu(chip.item, x, y)}
          />
        ))}
        {list.length === 0 && <div className="empty">На этот день пока ничего нет.</div>}
        <PagerQuickAdd inputRef={quickAdd} onAdd={(title) => onCreate(picked, title)} />
        <Button onClick={() => onOpenDay(picked)}><IconTimeline aria-hidden="true" /> Открыть день в Timeline</Button>
      </section>
      {children}
    </div>
  );
}

function PagerQuickAdd({
  inputRef, onAdd,
}: { inputRef: React.RefObject<HTMLInputElement | null>; onAdd: (title: string) => Promise<unknown> }) {
  const title = useSentText(onAdd);
  return (
    <>
      <label className={`qa${title.refusal ? " bad" : ""}`}>
        <IconPlus aria-hidden="true" />
        <input
          ref={inputRef}
          placeholder="Задача на этот день…"
          aria-label="Новая задача на этот день"
          enterKeyHint="done"
          aria-invalid={title.refusal ? true : undefined}
          value={title.text}
          onChange={(e) => title.change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void title.send();
          }}
        />
      </label>
      <RefusalLine text={title.refusal} />
    </>
  );
}

export function pagerTimeText(chip: Chip): string {
  if (chip.deadline) return "до";
  if (isMultiDay(chip.item) || !chip.time) return "весь день";
  return chip.time;
}

export function pagerCaption(chip: Chip, now: Date): string | null {
  if (isMultiDay(chip.item)) return spanCaption(chip.item);
  if (chip.deadline) return deadlineCaption(chip.item, chip.time, now);
  return null;
}

function PagerDayItem({
  chip, now, selected, onTick, onOpen, onMenu,
}: { chip: Chip; now: Date; selected: boolean; onTick: (done: boolean) => void; onOpen: () => void; onMenu: (x: number, y: number) => void }) {
  const it = chip.item;
  const caption = pagerCaption(chip, now);
  const cls = ["pg-item", "tr", colorClass(it.color)];
  if (isMultiDay(it)) cls.push("multi");
  if (chip.deadline) cls.push("dl");
  if (chip.deadline && chip.urgent) cls.push("urgent");
  if (it.status === "done") cls.push("is-done");
  if (selected) cls.push("sel");
  return (
    <div
      role="button"
      tabIndex={0}
      className={cls.join(" ")}
      data-key={itemKey(it)}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === "Enter") onOpen();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e.clientX, e.clientY);
      }}
    >
      <Checkbox checked={it.status === "done"} mixed={it.status === "doing"} label={`Готово: ${it.title}`} onChange={onTick} />
      <span className="tm">{pagerTimeText(chip)}</span>
      <span className="tr-name">
        {it.title}
        {caption && <span className="hint"> {caption}</span>}
      </span>
      <span className="spacer" />
      {it.importance >= 3 && <ImportanceBars level={it.importance} bare />}
      {it.occurrenceDate && <IconRepeat aria-hidden="true" />}
    </div>
  );
}
