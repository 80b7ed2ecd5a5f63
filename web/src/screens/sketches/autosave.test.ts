// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Autosave, FILE_PROBLEM, SAVE_DELAY_MS, SCENE_PROBLEM, type SaveState, saveStateLabel } from "./autosave";

type Data = { label: string };

function setup(known: string[] = [], opts: { failFile?: string; failScene?: boolean } = {}) {
  const log: string[] = [];
  const states: SaveState[] = [];
  let sceneFails = !!opts.failScene;
  const saver = new Autosave<Data>(known, {
    storeFile: async (fileId, data) => {
      log.push(`file ${fileId} @${data.label}`);
      if (fileId === opts.failFile) throw new Error("диск полон");
    },
    saveScene: async (data) => {
      log.push(`scene @${data.label}`);
      if (sceneFails) throw new Error("нет");
    },
    onState: (s) => states.push(s),
  });
  const change = (hash: number, label: string, fileIds: string[] = []) => saver.change({ hash, fileIds, data: { label } });
  return { saver, log, states, change, last: () => states.at(-1), sceneWorks: () => { sceneFails = false; } };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("scheduling", () => {
  it("counts the scene it opens with as saved", async () => {
    const { change, log, states } = setup();
    change(1, "open");
    change(1, "pointer move");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 3);
    expect(log).toEqual([]);
    expect(states).toEqual([]);
  });

  it("saves three strokes within 500 ms once, 700 ms after the last", async () => {
    const { change, log, last } = setup();
    change(1, "open");
    change(2, "stroke 1");
    await vi.advanceTimersByTimeAsync(250);
    change(3, "stroke 2");
    await vi.advanceTimersByTimeAsync(250);
    change(4, "stroke 3");
    expect(last()).toEqual({ saving: true, problem: null });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(["scene @stroke 3"]);
    expect(last()).toEqual({ saving: false, problem: null });
  });

  it("does not postpone a pending save for pointer moves that change nothing", async () => {
    const { change, log } = setup();
    change(1, "open");
    change(2, "stroke");
    await vi.advanceTimersByTimeAsync(400);
    change(2, "pointer move");
    await vi.advanceTimersByTimeAsync(300);
    expect(log).toEqual(["scene @pointer move"]);
  });

  it("saves at once when the editor closes with a save scheduled, and not again later", async () => {
    const { saver, change, log } = setup();
    change(1, "open");
    change(2, "stroke");
    await vi.advanceTimersByTimeAsync(300);
    await saver.flush();
    expect(log).toEqual(["scene @stroke"]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["scene @stroke"]);
  });

  it("drops a scheduled save when the sketch goes away", async () => {
    const { saver, change, log, last } = setup();
    change(1, "open");
    change(2, "stroke");
    await saver.drop();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(log).toEqual([]);
    expect(last()?.saving).toBe(false);
  });

  it("runs saves one after another, never two at once", async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const saver = new Autosave<Data>([], {
      storeFile: async () => {},
      saveScene: (data) => {
        order.push(`start ${data.label}`);
        return new Promise<void>((resolve) => {
          release = () => {
            order.push(`end ${data.label}`);
            resolve();
          };
        });
      },
      onState: () => {},
    });
    saver.change({ hash: 1, fileIds: [], data: { label: "open" } });
    saver.change({ hash: 2, fileIds: [], data: { label: "a" } });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    saver.change({ hash: 3, fileIds: [], data: { label: "b" } });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(order).toEqual(["start a"]);
    release();
    await settle();
    expect(order).toEqual(["start a", "end a", "start b"]);
  });
});

describe("files", () => {
  it("stores a pasted image once, before the scene, and never again", async () => {
    const { change, log } = setup(["old"]);
    change(1, "open", ["old"]);
    change(2, "paste", ["old", "img1"]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    change(3, "move it", ["old", "img1"]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["file img1 @paste", "scene @paste", "scene @move it"]);
  });

  it("saves a new file even when the element hash has not moved", async () => {
    const { change, log } = setup();
    change(1, "open");
    change(1, "file arrives", ["img1"]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["file img1 @file arrives", "scene @file arrives"]);
  });

  it("shows a failed file, still saves the scene, and does not retry the file", async () => {
    const { change, log, last } = setup([], { failFile: "img1" });
    change(1, "open");
    change(2, "paste", ["img1"]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(last()).toEqual({ saving: false, problem: `${FILE_PROBLEM}диск полон` });
    change(3, "next edit", ["img1"]);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["file img1 @paste", "scene @paste", "scene @next edit"]);
    expect(last()).toEqual({ saving: false, problem: null });
  });
});

describe("scene failures", () => {
  it("shows the problem and saves again at the next change", async () => {
    const { change, log, last, sceneWorks } = setup([], { failScene: true });
    change(1, "open");
    change(2, "stroke");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(last()).toEqual({ saving: false, problem: SCENE_PROBLEM });
    expect(saveStateLabel(last()!)).toBe(SCENE_PROBLEM);
    sceneWorks();
    change(3, "stroke 2");
    expect(saveStateLabel(last()!)).toBe("сохраняю…");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["scene @stroke", "scene @stroke 2"]);
    expect(saveStateLabel(last()!)).toBe("сохранено");
  });

  it("measures changes against the last stored scene, not the failed one", async () => {
    const { change, log, sceneWorks } = setup([], { failScene: true });
    change(1, "open");
    change(2, "stroke");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    sceneWorks();
    change(1, "undo back to the opened scene");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["scene @stroke"]);
    change(2, "redo");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(log).toEqual(["scene @stroke", "scene @redo"]);
  });
});
