// Date texts of the settings blocks: the moment of a backup or a words check, the month of
// the next check and the suggested name of a backup file. Local time throughout.
import { MONTHS_GENITIVE } from "../../lib/dates";

const two = (n: number) => String(n).padStart(2, "0");

// "5 марта 2025, 09:07".
export function formatDateTime(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS_GENITIVE[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export const MONTHS_PREPOSITIONAL = [
  "январе", "феврале", "марте", "апреле", "мае", "июне", "июле", "августе", "сентябре", "октябре", "ноябре", "декабре",
];

// The core asks again 182 days after a check; naming the month six months on is close
// enough for a reminder and reads better than a date. A day that the target month lacks
// runs over into the next month, as Date does: 31 August gives 3 March.
export function nextCheckMonth(ms: number, now: number = Date.now()): string {
  const d = new Date(ms);
  const next = new Date(d.getFullYear(), d.getMonth() + 6, d.getDate());
  const month = MONTHS_PREPOSITIONAL[next.getMonth()];
  return next.getFullYear() === new Date(now).getFullYear() ? month : `${month} ${next.getFullYear()}`;
}

// "Plavo 2025-03-05 09-07": the core adds the extension and cleans the name.
export function backupFileName(date: Date = new Date()): string {
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  return `Plavo ${day} ${two(date.getHours())}-${two(date.getMinutes())}`;
}
