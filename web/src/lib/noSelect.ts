// Text selection off for the whole page while a drag runs: the "no-select" class on the
// root element. A class rather than an inline style, because this engine knows only the
// prefixed property, which the build adds to style rules but not to inline styles.
// Drags may overlap (a pinch taking over a pan), so the class stays while any holds it.
import { useEffect } from "react";

let holders = 0;

export function holdNoSelect(): () => void {
  holders += 1;
  document.documentElement.classList.add("no-select");
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holders -= 1;
    if (holders === 0) document.documentElement.classList.remove("no-select");
  };
}

export function useNoSelectWhile(active: boolean): void {
  useEffect(() => (active ? holdNoSelect() : undefined), [active]);
}
