// The CSV export dialog of the Focus and Habits screens. The screen does the saving and
// closes the dialog when its save finishes.
import { useRef, useState, type PointerEvent } from "react";
import { useOverlayClose } from "../lib/overlay";
import { useDialogFocus } from "../lib/dialogFocus";
import type { CsvSeparator, HabitCsvShape } from "../lib/api";
import { IconClose, IconExport } from "./icons";

export type { CsvSeparator, HabitCsvShape };
export type CsvPeriod = "week" | "month";

export const CSV_SEPARATORS: ReadonlyArray<{ value: CsvSeparator; label: string }> = [
  { value: "comma", label: "Запятая ," },
  { value: "semicolon", label: "Точка с запятой ;" },
];
export const CSV_PERIODS: ReadonlyArray<{ value: CsvPeriod; label: string }> = [
  { value: "week", label: "Неделя" },
  { value: "month", label: "Месяц" },
];
export const HABIT_CSV_SHAPES: ReadonlyArray<{ value: HabitCsvShape; title: string; hint: string; sample: string[] }> = [
  {
    value: "table",
    title: "Таблица",
    hint: "Привычки по строкам, даты по столбцам — как на экране",
    sample: ["привычка;2026-09-01;2026-09-02;…", "Вода;7;9;…", "Зарядка;да;нет;…"],
  },
  {
    value: "entries",
    title: "Список записей",
    hint: "Одна строка — одна запись: день, привычка, значение",
    sample: ["день;привычка;значение", "2026-09-01;Вода;7", "2026-09-01;Зарядка;да"],
  },
];

function Choice<T extends string>({ label, options, value, onChange }: {
  label: string; options: ReadonlyArray<{ value: T; label: string }>; value: T; onChange: (v: T) => void;
}) {
  return (
    <div className="seg" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" className={o.value === value ? "on" : undefined} aria-pressed={o.value === value} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export type CsvExportDialogProps = {
  withFormat: boolean;
  period: CsvPeriod;
  periodLabel: string;
  fileName: string;
  note?: string;
  onPeriod: (period: CsvPeriod) => void;
  onSave: (format: HabitCsvShape, separator: CsvSeparator) => void;
  onClose: () => void;
};

export function CsvExportDialog({ withFormat, period, periodLabel, fileName, note, onPeriod, onSave, onClose }: CsvExportDialogProps) {
  const [format, setFormat] = useState<HabitCsvShape>("table");
  const [separator, setSeparator] = useState<CsvSeparator>("semicolon");
  const [saving, setSaving] = useState(false);
  useOverlayClose(onClose);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);

  const onScrimDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onClose();
  };
  const save = () => {
    if (saving) return;
    setSaving(true);
    onSave(format, separator);
  };

  return (
    <div className="scrim" onPointerDown={onScrimDown}>
      <div ref={box} className="modal" role="dialog" aria-modal="true" aria-label="Экспорт в CSV">
        <div className="dlg-h">
          <h2 className="h-title">Экспорт в CSV</h2>
          <button type="button" className="btn btn-ghost btn-icon" aria-label="Закрыть" onClick={onClose}>
            <IconClose />
          </button>
        </div>
        <div className="dlg-b">
          <div className="flex flex-col gap-2">
            <span className="label">Период</span>
            <div className="flex items-center gap-3">
              <Choice label="Период" options={CSV_PERIODS} value={period} onChange={onPeriod} />
              <span className="cap">{periodLabel}</span>
            </div>
          </div>
          {withFormat ? (
            <div className="flex flex-col gap-2">
              <span className="label">Формат</span>
              {HABIT_CSV_SHAPES.map((shape) => (
                <button
                  key={shape.value}
                  type="button"
                  className="fileb text-left cursor-pointer"
                  aria-pressed={format === shape.value}
                  onClick={() => setFormat(shape.value)}
                >
                  <span className="flex items-center gap-2">
                    <span className={format === shape.value ? "radio on" : "radio"} aria-hidden="true" />
                    <b>{shape.title}</b>
                  </span>
                  <span className="hint">{shape.hint}</span>
                  <pre className="hint">{shape.sample.join("\n")}</pre>
                </button>
              ))}
            </div>
          ) : null}
          <div className="flex flex-col gap-2">
            <span className="label">Разделитель</span>
            <Choice label="Разделитель" options={CSV_SEPARATORS} value={separator} onChange={setSeparator} />
            <span className="hint">Точку с запятой без вопросов откроет Excel с русской локалью.</span>
          </div>
          {note ? <p className="hint">{note}</p> : null}
        </div>
        <div className="acts">
          <button type="button" className="btn" onClick={onClose}>
            Отмена
          </button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={save}>
            <IconExport />
            Сохранить {fileName}
          </button>
        </div>
      </div>
    </div>
  );
}
