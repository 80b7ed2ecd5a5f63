// @vitest-environment node
// The faces the main page fetches while it is parsed: those of the interface's sheet that
// hold the letters of Home's Russian and Latin text, and none that only other texts need.
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { startFaceFiles } from "../../vite.config";

describe("start faces", () => {
  it("are the Latin and Cyrillic faces of both interface fonts, without the extended subsets", () => {
    const sheet = readFileSync(path.join(__dirname, "fonts.css"), "utf8");
    expect(startFaceFiles(sheet).sort()).toEqual([
      "inter-cyrillic-wght-normal", "inter-latin-wght-normal", "neucha-cyrillic-400-normal", "neucha-latin-400-normal",
    ]);
  });

  it.each([
    ["a face without a range holds every letter", "", true],
    ["a range that starts past the basic letters", "unicode-range: U+0100-02BA, U+0460-052F;", false],
    ["a range of single code points including «я»", "unicode-range: U+0301, U+044F;", true],
    ["a range ending at «a»", "unicode-range: U+0000-0061;", true],
  ])("%s", (_, range, fetched) => {
    const sheet = `@font-face { font-family: "X"; src: url("@fonts/x/files/x-face.woff2") format("woff2"); ${range} }`;
    expect(startFaceFiles(sheet)).toEqual(fetched ? ["x-face"] : []);
  });
});
