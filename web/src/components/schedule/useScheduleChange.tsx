// A new schedule from a grid (a move or a stretch): a plain task is written at once; an
// occurrence of a repeating task waits for the recurring-edit question, whose answer is
// written by applyRecurringEdit. `change` answers, once the core has answered, whether the
// change was made: false when the question is closed unanswered or a write is refused, so
// that the grid puts back a block it drew where it was dropped.
import { type ReactNode, useState } from "react";
import { type Schedule, type WindowItem, api } from "../../lib/api";
import { reported } from "../../lib/refusal";
import { applyRecurringEdit } from "./recurringEdit";
import { RecurringEditDialog } from "./editors";

export function useScheduleChange(what: string): { change: (item: WindowItem, next: Schedule) => Promise<boolean>; dialog: ReactNode } {
  const [pending, setPending] = useState<{ item: WindowItem; next: Schedule; settle: (goes: boolean) => void } | null>(null);
  const change = (item: WindowItem, next: Schedule) => {
    if (!item.occurrenceDate) return reported(() => api.taskSetSchedule(item.taskId, next));
    // The question's scrim covers the grid: no other drop comes while it is open.
    return new Promise<boolean>((settle) => setPending({ item, next, settle }));
  };
  const dialog = pending && (
    <RecurringEditDialog
      title={pending.item.title}
      what={what}
      onPick={(answer) => {
        setPending(null);
        void applyRecurringEdit(answer, pending.item, pending.next).then(pending.settle);
      }}
      onCancel={() => {
        setPending(null);
        pending.settle(false);
      }}
    />
  );
  return { change, dialog };
}
