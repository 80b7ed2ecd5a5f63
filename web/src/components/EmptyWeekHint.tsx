import { IconClose, IconPlus } from "./icons";

export type EmptyWeekHintProps = {
  title?: string;
  hint?: string;
  onCreate: () => void;
  onDismiss: () => void;
};

export function EmptyWeekHint({
  title = "Свободная неделя",
  hint = "Протяни мышью по сетке, чтобы занять время, или щёлкни дважды по пустому часу.",
  onCreate,
  onDismiss,
}: EmptyWeekHintProps) {
  return (
    <div className="empty blk" role="note">
      <button type="button" className="btn btn-ghost btn-icon btn-sm self-end" aria-label="Скрыть подсказку" onClick={onDismiss}>
        <IconClose />
      </button>
      <svg className="doodle" viewBox="0 0 120 96" aria-hidden="true">
        <rect className="fill" x="24" y="18" width="72" height="62" rx="10" />
        <rect x="24" y="18" width="72" height="62" rx="10" />
        <path d="M24 36h72M44 10v14M76 10v14" />
        <path className="acc" d="m46 58 10 9 20-20" />
      </svg>
      <h2 className="h-empty">{title}</h2>
      <p>{hint}</p>
      <button type="button" className="btn btn-primary" onClick={onCreate}>
        <IconPlus />
        Новая задача
      </button>
    </div>
  );
}
