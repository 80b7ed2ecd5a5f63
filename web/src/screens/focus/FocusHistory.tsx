// The history of a week or a month: the period against the one before, the month, the
// meditation, the time per day and per task, and every day's sessions.

import { type CSSProperties, useEffect, useRef, useState } from "react";
import type { FocusDayPart, FocusSession } from "../../lib/api";
import { formatDurationShort } from "../../lib/focusTime";
import { type CalendarPeriod, dayHeading, dayKey } from "../../lib/dates";
import { Segmented, colorClass } from "../../components/ui/kit";
import { CSV_PERIODS } from "../../components/CsvExportDialog";
import {
  CHART_LABEL_Y, CHART_SCALE_X, CHART_VIEW, barPercent, chartScale, dayChart, durationPieces, historyDays, meditationCardText,
  monthCardText, periodCardText,
} from "./historyLogic";
import { SessionRow } from "./SessionRow";
import type { FocusHistoryData } from "./useFocusData";

export type FocusHistoryProps = {
  period: CalendarPeriod;
  onPeriod(period: CalendarPeriod): void;
  periodCaption: string;
  showHead: boolean;
  data: FocusHistoryData;
  now: number;
  onMenu(session: FocusSession, point: { x: number; y: number }): void;
  pickedIds: readonly string[];
  onPick(session: FocusSession): void;
};

export function FocusHistory({ period, onPeriod, periodCaption, showHead, data, now, onMenu, pickedIds, onPick }: FocusHistoryProps) {
  const { summary, month, taskTotals } = data;
  const days = historyDays(data.dayTotals, data.sessions);
  const largest = taskTotals[0]?.ms ?? 0;
  return (
    <section className="fs-history" aria-label="История">
      {showHead && (
        <div className="fs-hist-h">
          <h2 className="h3">История</h2>
          <span className="hint">{periodCaption}</span>
          <span className="spacer" />
          <Segmented options={[...CSV_PERIODS]} value={period} label="Период истории" onChange={onPeriod} />
        </div>
      )}
      <div className="fs-cards">
        <Card title={period === "week" ? "Эта неделя" : "Этот месяц"} figure={summary.totalMs} note={periodCardText(summary, data.previousTotal)} />
        <Card title="Месяц" figure={month.totalMs} note={monthCardText(month)} />
        <Card title="Медитация" figure={summary.meditationMs} note={meditationCardText(summary.meditationCount)} />
      </div>
      <div className="fs-cards two">
        <div className="fs-box" aria-label="По дням">
          <p className="h3">По дням</p>
          <DayBarsChart dayTotals={data.dayTotals} />
        </div>
        <div className="fs-box" aria-label="По задачам">
          <p className="h3">По задачам</p>
          {taskTotals.length === 0 ? (
            <p className="empty">За период ещё ничего не засекали.</p>
          ) : (
            taskTotals.map((t, i) => (
              <div key={`${t.taskId ?? t.kind}:${i}`} className={`dist-row ${colorClass(t.color)}`}>
                <span className="dist-name">
                  <span className="tdot" aria-hidden="true" />
                  <span className="dist-title">{t.title}</span>
                </span>
                <span className="dist-track" aria-hidden="true">
                  <i className="bar" style={{ width: `${barPercent(t.ms, largest)}%` }} />
                </span>
                <span className="dist-ms">{formatDurationShort(t.ms)}</span>
              </div>
            ))
          )}
        </div>
      </div>
      {days.length === 0 ? (
        <p className="empty">В этом периоде сессий нет.</p>
      ) : (
        days.map((d) => (
          <div key={d.day} className="fs-day">
            <div className="fs-day-h">
              <span className="sec-h">{dayHeading(d.day)}</span>
              <span className="hint">{formatDurationShort(d.ms)}</span>
            </div>
            <div role="listbox" aria-label={dayHeading(d.day)} aria-multiselectable="true" className="fs-list">
              {d.sessions.map((s) => (
                <SessionRow
                  key={s.id}
                  session={s}
                  now={now}
                  selected={false}
                  picked={pickedIds.includes(s.id)}
                  onSelect={(withCtrl) => {
                    if (withCtrl) onPick(s);
                  }}
                  onMenu={(point) => onMenu(s, point)}
                />
              ))}
            </div>
          </div>
        ))
      )}
    </section>
  );
}

function Card({ title, figure, note }: { title: string; figure: number; note: string }) {
  return (
    <div className="fs-box fs-card" aria-label={title}>
      <span className="hint">{title}</span>
      <b className="fs-card-ms">{formatDurationShort(figure)}</b>
      <span className="hint">
        {durationPieces(note).map((p, i) => (p.whole ? <span key={i} className="nowrap">{p.text}</span> : p.text))}
      </span>
    </div>
  );
}

export function DayBarsChart({ dayTotals }: { dayTotals: FocusDayPart[] }) {
  const chart = dayChart(dayTotals, dayKey(new Date()));
  // The view box scales with the box it is drawn in; the labels are set against that scale
  // so that they read at their own size in a narrow column too.
  const svg = useRef<SVGSVGElement>(null);
  const [scale, setScale] = useState(1);
  useEffect(() => {
    const el = svg.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(([entry]) => setScale(chartScale(entry.contentRect.width, entry.contentRect.height)));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return (
    <svg
      ref={svg}
      className="wk-chart"
      viewBox={`0 0 ${CHART_VIEW.width} ${CHART_VIEW.height}`}
      role="img"
      aria-label="Время по дням периода"
      style={{ "--label-scale": 1 / scale } as CSSProperties}
    >
      {chart.lines.map((l) => (
        <g key={l.y} className="grid">
          <line x1={CHART_SCALE_X} x2={CHART_VIEW.width} y1={l.y} y2={l.y} />
          <text x={CHART_SCALE_X} y={l.labelY}>{l.label}</text>
        </g>
      ))}
      {chart.bars.map((b) => (
        <rect key={b.day} className={b.today ? "bar today" : "bar"} x={b.x} y={b.y} width={b.width} height={b.height} rx={4} />
      ))}
      {chart.labels.map((l) => (
        <text key={l.x} className="axis" x={l.x} y={CHART_LABEL_Y} textAnchor="middle">{l.text}</text>
      ))}
    </svg>
  );
}
