// @vitest-environment node
import { describe, expect, it } from "vitest";
import { endLine, minuteDots, ownLength, remainingLabel } from "./meditationLogic";

const M = 60_000;

describe("own meditation length", () => {
  it.each([
    ["0", 5], ["241", 5], ["abc", 5], ["2,5", 5], ["", 5], ["2.6", 3], ["240", 240], [" 12 ", 12], ["1", 1], ["0.4", 5],
  ])("%j gives %d from 5", (text, want) => {
    expect(ownLength(text, 5)).toBe(want);
  });
});

describe("meditation overlay figures", () => {
  it("lights one dot per begun minute and counts the rest up to the next minute", () => {
    expect(minuteDots(3 * M, 0)).toEqual([false, false, false]);
    expect(minuteDots(3 * M, 1)).toEqual([true, false, false]);
    expect(minuteDots(3 * M, 2 * M + 1)).toEqual([true, true, true]);
    expect(remainingLabel(3 * M, 61_000)).toBe("Осталось 2 мин");
    expect(remainingLabel(3 * M, 5 * M)).toBe("Осталось 0 мин");
  });

  it("draws one dot for a meditation under a minute", () => {
    expect(minuteDots(20_000, 0)).toHaveLength(1);
  });

  it.each([
    [M, "1 минута тишины записаны в журнал · через пару секунд вернёмся"],
    [3 * M, "3 минуты тишины записаны в журнал · через пару секунд вернёмся"],
    [11 * M + 20_000, "11 минут тишины записаны в журнал · через пару секунд вернёмся"],
    [21 * M, "21 минута тишины записаны в журнал · через пару секунд вернёмся"],
  ])("the end line after %d ms", (elapsed, want) => {
    expect(endLine(elapsed)).toBe(want);
  });
});
