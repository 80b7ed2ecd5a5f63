// A text area that is always as tall as its text: the height is reset to the content
// height after every change, so a shrinking text shrinks the box too.
import { type RefObject, useLayoutEffect } from "react";

export function useGrowingArea(area: RefObject<HTMLTextAreaElement | null>, text: string): void {
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [area, text]);
}
