// A stand-in IPC bridge for page tests: records every invoke and answers through a
// handler the test sets; events are delivered with emit().
type Handler = (cmd: string, args: Record<string, unknown>) => unknown;
type Listener = { event: string; handler: (e: unknown) => void };

export type FakeBridge = {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  answer: Handler;
  listeners: Listener[];
  emit(event: string, payload: unknown): void;
  reset(): void;
};

export function installFakeBridge(): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    answer: () => null,
    listeners: [],
    emit(event, payload) {
      for (const l of [...fake.listeners]) if (l.event === event) l.handler({ event, id: 1, payload });
    },
    reset() {
      fake.calls = [];
      fake.answer = () => null;
      fake.listeners = [];
    },
  };
  (globalThis as Record<string, unknown>).__PLAVO__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      fake.calls.push({ cmd, args });
      try {
        return Promise.resolve(fake.answer(cmd, args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event: string, handler: (e: unknown) => void) {
      const entry = { event, handler };
      fake.listeners.push(entry);
      return Promise.resolve(() => {
        fake.listeners = fake.listeners.filter((l) => l !== entry);
      });
    },
  };
  return fake;
}
