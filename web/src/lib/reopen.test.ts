import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => (await import("../test/fakeBridge")).installFakeBridge());
const vm = await import("./viewMemory");
const reopen = await import("./reopen");

beforeEach(() => {
  fake.reset();
  vm.resetViewMemoryForTests();
  reopen.takeReopenedTask();
  history.replaceState(null, "", "/index.html");
});

describe("a page loaded again after its process ended", () => {
  it.each([
    ["the program's query", "?reopen", true],
    ["among others", "?a=1&reopen", true],
    ["none", "", false],
    ["another query", "?reopened=1", false],
  ])("is told by %s", (_name, search, expected) => {
    expect(reopen.isReopen(search)).toBe(expected);
  });

  it("opens the section and hands the open task to the first that asks, once", () => {
    reopen.rememberSection("tasks");
    reopen.rememberOpenTask("t1");
    history.replaceState(null, "", "/index.html?reopen");
    expect(reopen.takeReopenedSection()).toBe("tasks");
    expect(location.search).toBe("");
    expect([reopen.takeReopenedTask(), reopen.takeReopenedTask()]).toEqual(["t1", null]);
  });

  it("leaves a start of the program as it is", () => {
    reopen.rememberSection("tasks");
    reopen.rememberOpenTask("t1");
    expect(reopen.takeReopenedSection(false)).toBeNull();
    expect(reopen.takeReopenedTask()).toBeNull();
  });

  it("ignores a remembered section or task of the wrong form", () => {
    vm.writeViewMemory("shell.section", 7);
    vm.writeViewMemory("shell.task", ["t1"]);
    expect(reopen.takeReopenedSection(true)).toBeNull();
    expect(reopen.takeReopenedTask()).toBeNull();
  });
});
