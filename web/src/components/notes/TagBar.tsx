// The row above the notes: "Все" and one chip per tag, or, while a search runs, only the
// caption of what it found.
import { pickedTag, tagChips } from "./tagChips";

export type TagBarProps = {
  tags: readonly { name: string; notes: number }[];
  total: number;
  current: string | null;
  found: string | null;
  onPick: (tag: string | null) => void;
};

export function TagBar({ tags, total, current, found, onPick }: TagBarProps) {
  if (found !== null) {
    return (
      <div className="tagbar" role="status">
        <span className="tagbar-found">{found}</span>
      </div>
    );
  }
  return (
    <div className="tagbar" role="toolbar" aria-label="Теги">
      {tagChips(tags, total, current).map((chip) => (
        <button
          key={chip.tag ?? ""}
          type="button"
          className={chip.active ? "tg on" : "tg"}
          aria-pressed={chip.active}
          onClick={() => onPick(pickedTag(current, chip.tag))}
        >
          {chip.label} <span className="tg-n">{chip.count}</span>
        </button>
      ))}
    </div>
  );
}
