// A re-read asked for while one is running runs once more after it, never in parallel:
// a burst of "core-changed" events costs two reads, not one per event.
export function coalesced(read: () => Promise<unknown>): () => void {
  let running = false;
  let again = false;
  const run = (): void => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    read()
      // A failed re-read keeps what the screen shows; the reader reports it if it wants to.
      .catch(() => {})
      .finally(() => {
        running = false;
        if (again) {
          again = false;
          run();
        }
      });
  };
  return run;
}
