// The Focus screen's header: the badge, the history's arrows and "Сегодня", the export and
// the mode; in compact layout the history gets its own title, back button and period
// control, and the export sits in a small menu.

import { useState } from "react";
import { CSV_PERIODS } from "../../components/CsvExportDialog";
import { PageHeader } from "../../components/PageHeader";
import { IconChevronLeft, IconChevronRight, IconExport, IconHistory, IconMoreHorizontal, IconPlus } from "../../components/icons";
import type { CalendarPeriod } from "../../lib/dates";
import { Button, MenuItem, PopoverMenu, Segmented } from "../../components/ui/kit";
import { FOCUS_MODES, type FocusMode } from "./focusLogic";

export type FocusHeaderProps = {
  compact: boolean;
  history: boolean;
  badge: string;
  periodCaption: string;
  mode: FocusMode;
  period: CalendarPeriod;
  onMode(mode: FocusMode): void;
  onPeriod(period: CalendarPeriod): void;
  onStep(step: 1 | -1): void;
  onToday(): void;
  onExport(): void;
  onHistory(): void;
  onAdd(): void;
  onTimer(): void;
};

export function FocusHeader(p: FocusHeaderProps) {
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const back = <Button variant="ghost" icon aria-label="Назад" onClick={() => p.onStep(-1)}><IconChevronLeft /></Button>;
  const forward = <Button variant="ghost" icon aria-label="Вперёд" onClick={() => p.onStep(1)}><IconChevronRight /></Button>;
  const modes = <Segmented options={FOCUS_MODES} value={p.mode} label="Режим" onChange={p.onMode} />;
  if (p.compact) {
    const pick = (run: () => void) => () => {
      setMenuAnchor(null);
      run();
    };
    return (
      <>
        <PageHeader
          title={p.history ? "История" : "Фокус"}
          badge={<span className="badge">{p.history ? p.periodCaption : p.badge}</span>}
          back={p.history ? { label: "К таймеру", onBack: p.onTimer } : undefined}
          actions={
            <Button variant="ghost" icon aria-label="Экспорт и ещё" onClick={(e) => setMenuAnchor(e.currentTarget)}>
              <IconMoreHorizontal />
            </Button>
          }
          nav={
            p.history ? (
              <>
                {back}
                <Segmented options={[...CSV_PERIODS]} value={p.period} label="Период" onChange={p.onPeriod} />
                {forward}
              </>
            ) : (
              modes
            )
          }
        />
        {menuAnchor && (
          <PopoverMenu anchor={menuAnchor} label="Фокус" onClose={() => setMenuAnchor(null)}>
            <MenuItem icon={<IconHistory />} onSelect={pick(p.onHistory)}>История и статистика</MenuItem>
            <MenuItem icon={<IconPlus />} onSelect={pick(p.onAdd)}>Сессия задним числом</MenuItem>
            <MenuItem icon={<IconExport />} onSelect={pick(p.onExport)}>Экспорт в CSV</MenuItem>
          </PopoverMenu>
        )}
      </>
    );
  }
  return (
    <PageHeader
      title="Фокус"
      badge={<span className="badge">{p.badge}</span>}
      nav={
        // Laid out in every view so the header keeps its shape; usable only in the history.
        <span className="srow" style={p.history ? undefined : { visibility: "hidden" }} aria-hidden={!p.history}>
          {back}
          {forward}
          <Button size="sm" onClick={p.onToday}>Сегодня</Button>
        </span>
      }
    >
      <Button size="sm" aria-label="Экспорт в CSV" onClick={p.onExport}><IconExport aria-hidden="true" /><span className="lbl">Экспорт в CSV</span></Button>
      {modes}
    </PageHeader>
  );
}
