// @vitest-environment node
import { describe, expect, it } from "vitest";
import { dateFieldText } from "./fieldDate";
import { setTestZone } from "../../test/testZone";

setTestZone();

describe("dateFieldText", () => {
  it.each([
    { value: "2026-12-16", shown: "16 дек. 2026 г." },
    { value: "2025-05-05", shown: "5 мая 2025 г." },
    { value: "2027-03-01", shown: "1 мар. 2027 г." },
    { value: "", shown: "дата" },
    { value: "2026-1-5", shown: "дата" },
    { value: "16.12.2026", shown: "дата" },
    { value: "2026-12-16T10:00", shown: "дата" },
  ])("$value shows $shown", ({ value, shown }) => {
    expect(dateFieldText(value)).toBe(shown);
  });

  it("reads a year below 100 as that year", () => {
    expect(dateFieldText("0026-12-16")).toBe("16 дек. 26 г.");
  });
});
