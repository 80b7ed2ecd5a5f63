// Screen-shape queries: a window at most 760 px wide is narrow; a coarse pointer means touch.
import { useSyncExternalStore } from "react";

export const NARROW_QUERY = "(max-width: 760px)";
export const COARSE_QUERY = "(pointer: coarse)";

function matches(query: string): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  return window.matchMedia(query).matches;
}

export const isNarrowScreen = (): boolean => matches(NARROW_QUERY);
export const isCoarsePointer = (): boolean => matches(COARSE_QUERY);

function useMediaQuery(query: string): boolean {
  return useSyncExternalStore(
    (onChange) => {
      if (typeof window === "undefined" || typeof window.matchMedia !== "function") return () => {};
      const list = window.matchMedia(query);
      list.addEventListener("change", onChange);
      return () => list.removeEventListener("change", onChange);
    },
    () => matches(query),
    () => false,
  );
}

export const useNarrowScreen = (): boolean => useMediaQuery(NARROW_QUERY);
export const useCoarsePointer = (): boolean => useMediaQuery(COARSE_QUERY);

export function prefersReducedMotion(): boolean {
  return matches("(prefers-reduced-motion: reduce)");
}
