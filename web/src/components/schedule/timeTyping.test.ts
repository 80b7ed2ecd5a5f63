// @vitest-environment node
import { describe, expect, it } from "vitest";
import { type TimeBox, type TimeTyping, enterBox, pressTab, typeTime } from "./timeTyping";

const shown = { hours: "10", minutes: "00" };

// Presses into `box` of a pair showing 10:00, then types the keys one by one («⇥» is a Tab);
// a refused key is listed and leaves the boxes as they were. A Tab out of the pair ends it.
function keys(sequence: string, box: TimeBox = "hours", start = shown) {
  let state: TimeTyping = enterBox({ ...start, box, selection: [0, 0], handedOver: false }, box);
  const refused: string[] = [];
  for (const key of sequence) {
    if (key === "⇥") {
      const next = pressTab(state);
      if (next === "leaves") return { hours: state.hours, minutes: state.minutes, box: "left", refused: refused.join("") };
      state = next;
      continue;
    }
    const typed = typeTime(state, key);
    if (typed.refused) refused.push(key);
    state = typed.state;
  }
  return { hours: state.hours, minutes: state.minutes, box: state.box, refused: refused.join("") };
}

describe("typing a time key by key", () => {
  it.each([
    // Two hour digits hand over to the minutes; a typed separator there is the person's own.
    { case: "16:15", keys: "16:15", want: { hours: "16", minutes: "15", box: "minutes", refused: "" } },
    { case: "1615", keys: "1615", want: { hours: "16", minutes: "15", box: "minutes", refused: "" } },
    { case: "1530", keys: "1530", want: { hours: "15", minutes: "30", box: "minutes", refused: "" } },
    { case: "16.15", keys: "16.15", want: { hours: "16", minutes: "15", box: "minutes", refused: "" } },
    { case: "a separator after one digit hands over", keys: "9:05", want: { hours: "9", minutes: "05", box: "minutes", refused: "" } },
    { case: "7:5 leaves the minutes at one digit", keys: "7:5", want: { hours: "7", minutes: "5", box: "minutes", refused: "" } },
    { case: "a first hour digit above 2 hands over at once", keys: "930", want: { hours: "9", minutes: "30", box: "minutes", refused: "" } },
    { case: "0 waits for a second hour digit", keys: "0", want: { hours: "0", minutes: "00", box: "hours", refused: "" } },
    { case: "hours only keeps the shown minutes", keys: "14", want: { hours: "14", minutes: "00", box: "minutes", refused: "" } },
    { case: "a separator on the shown hours keeps them", keys: ":45", want: { hours: "10", minutes: "45", box: "minutes", refused: "" } },
    // Refusals: the key is dropped where it was typed, nothing else changes.
    { case: "hours above 23", keys: "25", want: { hours: "2", minutes: "00", box: "hours", refused: "5" } },
    { case: "hours above 23, then the right digit", keys: "2530", want: { hours: "23", minutes: "0", box: "minutes", refused: "5" } },
    { case: "minutes above 59", keys: "1675", want: { hours: "16", minutes: "7", box: "minutes", refused: "5" } },
    { case: "a third minute digit", keys: "161530", want: { hours: "16", minutes: "15", box: "minutes", refused: "30" } },
    { case: "a second separator", keys: "16::15", want: { hours: "16", minutes: "15", box: "minutes", refused: ":" } },
    { case: "a separator after a minute digit", keys: "161:5", want: { hours: "16", minutes: "15", box: "minutes", refused: ":" } },
    { case: "letters and blanks", keys: "1a6 x", want: { hours: "16", minutes: "00", box: "minutes", refused: "a x" } },
    { case: "a Cyrillic letter", keys: "1ю6", want: { hours: "16", minutes: "00", box: "minutes", refused: "ю" } },
    { case: "a minus", keys: "-9", want: { hours: "9", minutes: "00", box: "minutes", refused: "-" } },
  ])("$case", ({ keys: sequence, want }) => {
    expect(keys(sequence)).toEqual(want);
  });

  it.each([
    { case: "a separator typed first into the minutes", keys: ":30", want: { hours: "10", minutes: "30", box: "minutes", refused: ":" } },
    { case: "minutes replace the shown ones", keys: "45", want: { hours: "10", minutes: "45", box: "minutes", refused: "" } },
    { case: "minutes never hand back to the hours", keys: "457", want: { hours: "10", minutes: "45", box: "minutes", refused: "7" } },
  ])("pressed into the minutes: $case", ({ keys: sequence, want }) => {
    expect(keys(sequence, "minutes")).toEqual(want);
  });

  // The habit of hours, Tab, minutes: the Tab after a hand-over stays where the typing is.
  it.each([
    { case: "10, Tab, 00", keys: "10⇥00", start: { hours: "15", minutes: "30" }, want: { hours: "10", minutes: "00", box: "minutes", refused: "" } },
    { case: "16, Tab, 15", keys: "16⇥15", start: shown, want: { hours: "16", minutes: "15", box: "minutes", refused: "" } },
    { case: "9, Tab, 5", keys: "9⇥5", start: shown, want: { hours: "9", minutes: "5", box: "minutes", refused: "" } },
    { case: "one hour digit and Tab go on to the minutes", keys: "1⇥5", start: shown, want: { hours: "1", minutes: "5", box: "minutes", refused: "" } },
    { case: "a second Tab leaves the pair", keys: "16⇥⇥", start: shown, want: { hours: "16", minutes: "00", box: "left", refused: "" } },
    { case: "a Tab after a typed minute leaves the pair", keys: "1615⇥", start: shown, want: { hours: "16", minutes: "15", box: "left", refused: "" } },
    { case: "a Tab after a typed separator leaves the pair", keys: "16:⇥", start: shown, want: { hours: "16", minutes: "00", box: "left", refused: "" } },
  ])("Tab: $case", ({ keys: sequence, start, want }) => {
    expect(keys(sequence, "hours", start)).toEqual(want);
  });

  it("a Tab from a minutes box the person pressed into leaves the pair", () => {
    expect(keys("⇥", "minutes")).toEqual({ hours: "10", minutes: "00", box: "left", refused: "" });
  });

  it("an empty hours box refuses a separator, having nothing to hand over", () => {
    expect(keys(":", "hours", { hours: "", minutes: "" })).toEqual({ hours: "", minutes: "", box: "hours", refused: ":" });
  });
});

describe("typing at a caret instead of over a selection", () => {
  const at = (hours: string, caret: number): TimeTyping => ({ hours, minutes: "00", box: "hours", selection: [caret, caret], handedOver: false });

  it.each([
    { case: "a digit after a full hours box goes on into the minutes", state: at("16", 2), text: "3", want: { hours: "16", minutes: "3", box: "minutes" } },
    { case: "a digit before one keeps the pair in range", state: at("5", 0), text: "1", want: { hours: "15", minutes: "00", box: "minutes" } },
  ])("$case", ({ state, text, want }) => {
    const typed = typeTime(state, text);
    expect(typed.refused).toBe(false);
    expect({ hours: typed.state.hours, minutes: typed.state.minutes, box: typed.state.box }).toEqual(want);
  });

  it("a digit before one refuses a pair out of range", () => {
    const state = at("5", 0);
    expect(typeTime(state, "3")).toEqual({ state, refused: true });
  });
});

describe("a pasted run", () => {
  it.each([
    { text: "16:15", want: { hours: "16", minutes: "15" } },
    { text: "1615", want: { hours: "16", minutes: "15" } },
    { text: "8.30", want: { hours: "8", minutes: "30" } },
  ])("$text fills both boxes", ({ text, want }) => {
    const typed = typeTime(enterBox({ ...shown, box: "hours", selection: [0, 0], handedOver: false }, "hours"), text);
    expect(typed.refused).toBe(false);
    expect({ hours: typed.state.hours, minutes: typed.state.minutes }).toEqual(want);
  });

  it.each(["16:75", "16-15", "25:00", "16:15:00"])("%s is refused whole", (text) => {
    const state = enterBox({ ...shown, box: "hours", selection: [0, 0], handedOver: false }, "hours");
    expect(typeTime(state, text)).toEqual({ state, refused: true });
  });
});
