// Long lists render in pages: the first rows at once, the next page when the end of the
// rendered part scrolls into view, so a folder of thousands of tasks opens without a stall.

import { useEffect, useRef, useState } from "react";

export const RENDER_PAGE = 200;

export function useRenderLimit(resetKey: unknown, page = RENDER_PAGE) {
  const [limit, setLimit] = useState(page);
  const sentinel = useRef<HTMLDivElement | null>(null);
  useEffect(() => setLimit(page), [resetKey, page]);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setLimit((l) => l + page);
    });
    io.observe(el);
    return () => io.disconnect();
  });
  return { limit, Sentinel: () => <div ref={sentinel} aria-hidden="true" style={{ height: 1 }} /> };
}
