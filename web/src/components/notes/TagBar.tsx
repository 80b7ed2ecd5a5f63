// The row above the notes: "Все" and one chip per tag, or, while a search runs, only the
// caption of what it found.
import { useLayoutEffect, useRef, useState } from "react";
import { pickedTag, tagChips } from "./tagChips";

export type TagBarProps = {
  tags: readonly { name: string; notes: number }[];
  total: number;
  current: string | null;
  found: string | null;
  onPick: (tag: string | null) => void;
};

export function TagBar({ tags, total, current, found, onPick }: TagBarProps) {
  // Tags past the right edge are reached by scrolling; the edge fades while any are there,
  // since the bar draws no scrollbar at rest.
  const bar = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState(false);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const measure = () => setMore(el.scrollWidth - el.clientWidth - el.scrollLeft > 1);
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const watch = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    watch?.observe(el);
    return () => {
      el.removeEventListener("scroll", measure);
      watch?.disconnect();
    };
  }, [found, tags]);
  if (found !== null) {
    return (
      <div className="tagbar" role="status">
        <span className="tagbar-found">{found}</span>
      </div>
    );
  }
  return (
    <div ref={bar} className={more ? "tagbar more" : "tagbar"} role="toolbar" aria-label="Теги">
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
