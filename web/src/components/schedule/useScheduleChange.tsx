// A new schedule from a grid (a move or a stretch): a plain task is written at once; an
// occurrence of a repeating task waits for the recurring-edit question, whose answer is
// written by applyRecurringEdit.
import { type ReactNode, useState } from "react";
import { type Schedule, type WindowItem, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { applyRecurringEdit } from "./recurringEdit";
import { RecurringEditDialog } from "./editors";

export function useScheduleChange(what: string): { change: (item: WindowItem, next: Schedule) => void; dialog: ReactNode } {
  const [pending, setPending] = useState<{ item: WindowItem; next: Schedule } | null>(null);
  const change = (item: WindowItem, next: Schedule) => {
    if (item.occurrenceDate) setPending({ item, next });
    else reported(() => api.taskSetSchedule(item.taskId, next));
  };
  const dialog = pending && (
    <RecurringEditDialog
      title={pending.item.title}
      what={what}
      onPick={(answer) => {
        setPending(null);
        void applyRecurringEdit(answer, pending.item, pending.next);
      }}
      onCancel={() => setPending(null)}
    />
  );
  return { change, dialog };
}
