import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const { featureWasUsed, useOnboardingUsed } = await import("./onboarding");

beforeEach(() => fake.reset());
const settle = () => act(async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); });

function Probe({ feature, signal = false, seen }: { feature: string; signal?: boolean; seen: (v: boolean | null) => void }) {
  const [used] = useOnboardingUsed(feature, signal);
  seen(used);
  return null;
}

describe("useOnboardingUsed", () => {
  it("the setting on answers true without asking the window", async () => {
    fake.answer = (cmd) => (cmd === "settings_get" ? "on" : []);
    const values: Array<boolean | null> = [];
    render(<Probe feature="calendar" seen={(v) => values.push(v)} />);
    await settle();
    expect(values[0]).toBeNull();
    expect(values.at(-1)).toBe(true);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["settings_get"]);
  });

  it.each([
    ["calendar", [{ schedule: { kind: "allDay" } }], true],
    ["timeline", [{ schedule: { kind: "allDay" } }], false],
    ["timeline", [{ schedule: { kind: "interval" } }], true],
    ["calendar", [], false],
  ])("%s with items %j answers %s", async (feature, items, used) => {
    fake.answer = (cmd) => (cmd === "settings_get" ? null : cmd === "window_items" ? items : null);
    let last: boolean | null = null;
    render(<Probe feature={feature} seen={(v) => (last = v)} />);
    await settle();
    expect(last).toBe(used);
    const windowCall = fake.calls.find((c) => c.cmd === "window_items")!;
    expect(windowCall.args.view).toBe(feature);
    expect(fake.calls.some((c) => c.cmd === "settings_set")).toBe(used);
  });

  it("a signal marks the feature used", async () => {
    fake.answer = (cmd) => (cmd === "window_items" ? [] : null);
    let last: boolean | null = null;
    const view = render(<Probe feature="timeline" seen={(v) => (last = v)} />);
    await settle();
    view.rerender(<Probe feature="timeline" signal seen={(v) => (last = v)} />);
    await settle();
    expect(last).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === "settings_set")).toEqual([
      { cmd: "settings_set", args: { key: "onboarding.used.timeline", value: "on" } },
    ]);
  });
});

describe("featureWasUsed", () => {
  const DAY = 86_400_000;
  const YEAR = 31_536_000_000;
  const now = 1_800_000_000_000;
  it.each([
    ["calendar", [{ schedule: { kind: "allDay" } }], [], true, [DAY]],
    ["timeline", [{ schedule: { kind: "allDay" } }], [{ schedule: { kind: "interval" } }], true, [DAY, YEAR]],
    ["timeline", [], [], false, [DAY, YEAR]],
    ["calendar", [], [{ schedule: { kind: "deadline" } }], true, [DAY, YEAR]],
  ])("%s: nearby %j, within the year %j → %s", async (feature, near, far, used, reaches) => {
    fake.answer = (_cmd, args) => ((args.toMs as number) - (args.fromMs as number) > 2 * DAY ? far : near);
    expect(await featureWasUsed(feature, now)).toBe(used);
    expect(fake.calls.map((c) => [c.args.fromMs, c.args.toMs, c.args.view]))
      .toEqual(reaches.map((r) => [now - r, now + r, feature]));
  });
});
