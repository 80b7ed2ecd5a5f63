// The sketch editor's autosave: a change schedules a save a moment later, saves run one
// after another, every image file is stored once, and closing flushes what is scheduled.
//
// The drawing editor reports a change for every pointer move; only a changed version hash
// or a file not stored yet counts. The snapshot payload is the caller's (elements, state
// and files of the latest change); this module never looks inside it.

export const SAVE_DELAY_MS = 700;

export const FILE_PROBLEM = "картинка не сохранилась: ";
export const SCENE_PROBLEM = "не сохранилось, повторю при следующей правке";

export type SaveState = { saving: boolean; problem: string | null };

export type Snapshot<S> = { hash: number; fileIds: readonly string[]; data: S };

export type AutosaveDeps<S> = {
  storeFile(fileId: string, data: S): Promise<unknown>;
  saveScene(data: S): Promise<unknown>;
  onState(state: SaveState): void;
};

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class Autosave<S> {
  private readonly known: Set<string>;
  private savedHash: number | null = null;
  private lastHash: number | null = null;
  private latest: Snapshot<S> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private queue: Promise<void> = Promise.resolve();
  private state: SaveState = { saving: false, problem: null };

  constructor(knownFileIds: Iterable<string>, private readonly deps: AutosaveDeps<S>, private readonly delayMs = SAVE_DELAY_MS) {
    this.known = new Set(knownFileIds);
  }

  get scheduled(): boolean {
    return this.timer !== null;
  }

  change(snapshot: Snapshot<S>): void {
    this.latest = snapshot;
    // The scene the editor opens with is the stored one.
    if (this.savedHash === null) this.savedHash = snapshot.hash;
    const hashMoved = snapshot.hash !== this.lastHash;
    this.lastHash = snapshot.hash;
    const dirty = snapshot.hash !== this.savedHash || snapshot.fileIds.some((id) => !this.known.has(id));
    // A pointer move repeats the hash: it must not postpone a pending save.
    if (!dirty || (this.timer !== null && !hashMoved)) return;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.runScheduled(), this.delayMs);
    this.setState({ saving: true });
  }

  // Runs a scheduled save at once and waits for every queued save.
  flush(): Promise<void> {
    if (this.timer !== null) this.runScheduled();
    return this.queue;
  }

  // Forgets a scheduled save (the sketch is going away) and waits for the running ones.
  drop(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.state.saving) this.setState({ saving: false });
    return this.queue;
  }

  private runScheduled(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const snapshot = this.latest;
    if (!snapshot) return;
    // One save at a time: each waits for the previous one, which never rejects.
    this.queue = this.queue.then(() => this.save(snapshot));
  }

  private async save(snapshot: Snapshot<S>): Promise<void> {
    let fileFailed: string | null = null;
    for (const fileId of snapshot.fileIds) {
      if (this.known.has(fileId)) continue;
      try {
        await this.deps.storeFile(fileId, snapshot.data);
      } catch (error) {
        fileFailed = FILE_PROBLEM + messageOf(error);
      }
      // A failed file is not retried: the next change would fail the same way.
      this.known.add(fileId);
    }
    let problem = fileFailed ?? this.state.problem;
    try {
      await this.deps.saveScene(snapshot.data);
      this.savedHash = snapshot.hash;
      if (!fileFailed) problem = null;
    } catch {
      problem = SCENE_PROBLEM;
    }
    this.setState({ saving: this.timer !== null, problem });
  }

  private setState(change: Partial<SaveState>): void {
    this.state = { ...this.state, ...change };
    this.deps.onState(this.state);
  }
}

export function saveStateLabel(state: SaveState): string {
  if (state.saving) return "сохраняю…";
  return state.problem ?? "сохранено";
}
