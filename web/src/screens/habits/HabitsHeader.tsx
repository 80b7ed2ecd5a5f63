// The Habits screen's header: the period badge, the arrows, "Сегодня", the export and
// the view choice; in compact layout the export sits in a small menu.

import { useState } from "react";
import { PageHeader } from "../../components/PageHeader";
import { IconChevronLeft, IconChevronRight, IconExport, IconMoreHorizontal } from "../../components/icons";
import { Button, MenuItem, PopoverMenu, Segmented } from "../../components/ui/kit";
import { HABIT_PHONE_VIEWS, HABIT_VIEWS, type HabitPeriod, type HabitPhoneView } from "../../components/habits/habitRules";

export interface HabitsHeaderProps {
  compact: boolean;
  badge: string;
  period: HabitPeriod;
  phoneView: HabitPhoneView;
  todayList: boolean;
  onStep(step: 1 | -1): void;
  onToday(): void;
  onPeriod(period: HabitPeriod): void;
  onPhoneView(view: HabitPhoneView): void;
  onExport(): void;
}

export function HabitsHeader(p: HabitsHeaderProps) {
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const back = (
    <Button variant="ghost" icon aria-label="Назад" onClick={() => p.onStep(-1)}><IconChevronLeft /></Button>
  );
  const forward = (
    <Button variant="ghost" icon aria-label="Вперёд" onClick={() => p.onStep(1)}><IconChevronRight /></Button>
  );
  const badge = <span className="badge">{p.badge}</span>;
  if (p.compact) {
    return (
      <>
        <PageHeader
          title="Привычки"
          badge={badge}
          actions={
            <Button variant="ghost" icon aria-label="Экспорт и ещё" onClick={(e) => setMenuAnchor(e.currentTarget)}>
              <IconMoreHorizontal />
            </Button>
          }
          nav={
            <>
              {!p.todayList && back}
              <Segmented options={HABIT_PHONE_VIEWS} value={p.phoneView} label="Вид" onChange={p.onPhoneView} />
              {!p.todayList && forward}
            </>
          }
        />
        {menuAnchor && (
          <PopoverMenu anchor={menuAnchor} label="Привычки" onClose={() => setMenuAnchor(null)}>
            <MenuItem
              icon={<IconExport />}
              onSelect={() => {
                setMenuAnchor(null);
                p.onExport();
              }}
            >
              Экспорт в CSV
            </MenuItem>
          </PopoverMenu>
        )}
      </>
    );
  }
  return (
    <PageHeader
      title="Привычки"
      badge={badge}
      nav={
        <span className="srow">
          {back}
          {forward}
          <Button size="sm" onClick={p.onToday}>Сегодня</Button>
        </span>
      }
    >
      <Button size="sm" aria-label="Экспорт в CSV" onClick={p.onExport}><IconExport aria-hidden="true" /><span className="lbl">Экспорт в CSV</span></Button>
      <Segmented options={HABIT_VIEWS} value={p.period} label="Вид" onChange={p.onPeriod} />
    </PageHeader>
  );
}
