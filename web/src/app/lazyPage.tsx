// A section screen kept out of the start-up script: its code and styles are fetched the
// first time it is shown, or earlier by `preload` while the window stands idle.

import { type ComponentType, Suspense, lazy, useState } from "react";

export interface LazyPage {
  Page: ComponentType;
  // Fetches and runs the screen's module once; a failed fetch is tried again on the next call.
  preload: () => Promise<void>;
}

export function lazyPage(importer: () => Promise<ComponentType>): LazyPage {
  let loaded: ComponentType | null = null;
  let pending: Promise<ComponentType> | null = null;
  const load = () => {
    pending ??= importer().then(
      (component) => (loaded = component),
      (error: unknown) => {
        pending = null;
        throw error;
      },
    );
    return pending;
  };
  const Suspended = lazy(() => load().then((component) => ({ default: component })));
  function Page() {
    // Chosen once per mount, so that the screen is not mounted a second time when the
    // module arrives while it is shown. A module already loaded is drawn in the same
    // frame as the click: no empty page area in between.
    const [Ready] = useState(() => loaded);
    if (Ready) return <Ready />;
    return (
      <Suspense fallback={null}>
        <Suspended />
      </Suspense>
    );
  }
  return { Page, preload: () => load().then(() => undefined) };
}

// Runs `step` when the window next has nothing to do; WebKitGTK builds without idle
// callbacks get a short timer instead.
function whenIdle(step: () => void): void {
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(step, { timeout: 2000 });
  else setTimeout(step, 50);
}

// Loads the pages one idle period at a time, so that a first open finds its screen ready
// without the start-up paying for it; then marks "sections-loaded" on the page's timeline.
// A page whose fetch fails is left to load when it is opened, which shows the failure there.
export function preloadWhenIdle(pages: readonly LazyPage[]): void {
  let next = 0;
  const step = () => {
    const page = pages[next++];
    if (!page) {
      performance.mark("sections-loaded");
      return;
    }
    page.preload().then(() => whenIdle(step), () => whenIdle(step));
  };
  whenIdle(step);
}
