// @vitest-environment node
import { describe, expect, it } from "vitest";
import { setTestZone } from "../../test/testZone";
import { backupFileName, formatDateTime, nextCheckMonth } from "./dateText";

// Local-time texts, checked in a zone with daylight-saving changes.
setTestZone();

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("formatDateTime", () => {
  it.each([
    ["a morning with leading zeros", at(2025, 3, 5, 9, 7), "5 марта 2025, 09:07"],
    ["midnight on New Year's day", at(2026, 1, 1, 0, 0), "1 января 2026, 00:00"],
    ["the last minute of the year", at(2024, 12, 31, 23, 59), "31 декабря 2024, 23:59"],
    ["the hour after the spring change", at(2025, 3, 30, 3, 30), "30 марта 2025, 03:30"],
  ])("%s", (_, ms, text) => {
    expect(formatDateTime(ms)).toBe(text);
  });
});

describe("nextCheckMonth", () => {
  const now = at(2025, 6, 1);
  it.each([
    ["January, same year", at(2025, 1, 10), "июле"],
    ["31 August runs over into March of the next year", at(2025, 8, 31), "марте 2026"],
    ["31 August of the year before lands in this year", at(2024, 8, 31), "марте"],
    ["July crosses into January", at(2025, 7, 15), "январе 2026"],
    ["a check two years ago", at(2023, 2, 1), "августе 2023"],
  ])("%s", (_, checked, text) => {
    expect(nextCheckMonth(checked, now)).toBe(text);
  });
});

describe("backupFileName", () => {
  it.each([
    ["pads month, day, hours and minutes", new Date(2025, 2, 5, 9, 7), "Plavo 2025-03-05 09-07"],
    ["keeps two-digit fields as they are", new Date(2026, 11, 31, 23, 59), "Plavo 2026-12-31 23-59"],
  ])("%s", (_, date, name) => {
    expect(backupFileName(date)).toBe(name);
  });
});
