// The editor header's save state: a clock beside "сохраняю…", "сохранено" or the problem.
import { IconClock } from "../../components/icons";
import { type SaveState, saveStateLabel } from "./autosave";

export function SaveStateLine({ save }: { save: SaveState }) {
  return (
    <span className="sk-save" aria-live="polite" title={!save.saving && save.problem ? save.problem : undefined}>
      <IconClock width={14} height={14} aria-hidden="true" />
      <span className="sk-save-text">{saveStateLabel(save)}</span>
    </span>
  );
}
