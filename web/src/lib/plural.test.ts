// @vitest-environment node
import { describe, expect, it } from "vitest";
import { pluralRu } from "./plural";

describe("pluralRu", () => {
  it.each([
    [0, "дней"], [1, "день"], [2, "дня"], [4, "дня"], [5, "дней"], [11, "дней"], [12, "дней"],
    [14, "дней"], [21, "день"], [22, "дня"], [25, "дней"], [101, "день"], [111, "дней"], [112, "дней"], [1004, "дня"],
  ])("%i %s", (n, word) => {
    expect(pluralRu(n, "день", "дня", "дней")).toBe(word);
  });
});
