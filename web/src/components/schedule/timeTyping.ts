// What a typed character does to the two boxes of a time, and where the typing goes next.
// The time a person types is the time saved: the hours box hands over to the minutes as
// soon as no further digit could follow (two digits, or a first digit of 3 to 9), a «:» or
// «.» hands over too, and a character the pair could not hold is refused in the box where
// it was typed, leaving both boxes as they were. A Tab pressed out of habit after the hours,
// when the boxes have already handed over, stays in the minutes.

export type TimeBox = "hours" | "minutes";

export interface TimeTyping {
  hours: string;
  minutes: string;
  box: TimeBox;
  // The stretch of the box's text that the next character replaces, as [start, end).
  selection: readonly [number, number];
  // The minutes box was entered by a hand-over and nothing has been typed there since: the
  // «:» a person types after two hour digits is then theirs to type, not a refusal.
  handedOver: boolean;
}

export type TypedTime = { state: TimeTyping; refused: boolean };

const LARGEST = { hours: 23, minutes: 59 } as const;

const isSeparator = (ch: string) => ch === ":" || ch === ".";

// The box as a press or Tab leaves it: its whole text selected, so typing replaces it.
export function enterBox(state: TimeTyping, box: TimeBox, handedOver = false): TimeTyping {
  return { ...state, box, selection: [0, state[box].length], handedOver };
}

function typeChar(s: TimeTyping, ch: string): TimeTyping | null {
  if (isSeparator(ch)) {
    if (s.box === "hours") return s.hours === "" ? null : enterBox(s, "minutes", true);
    return s.handedOver ? { ...s, handedOver: false } : null;
  }
  if (!/^[0-9]$/.test(ch)) return null;
  const [from, to] = s.selection;
  const text = s[s.box].slice(0, from) + ch + s[s.box].slice(to);
  if (text.length > 2) return s.box === "hours" ? typeChar(enterBox(s, "minutes", true), ch) : null;
  if (Number(text) > LARGEST[s.box]) return null;
  const typed: TimeTyping = { ...s, [s.box]: text, selection: [from + 1, from + 1], handedOver: false };
  if (s.box === "hours" && (text.length === 2 || Number(text) * 10 > LARGEST.hours)) return enterBox(typed, "minutes", true);
  return typed;
}

// Typing `text` (one key, or a pasted run) at the state; a run with any refused character
// is refused whole.
export function typeTime(state: TimeTyping, text: string): TypedTime {
  let next: TimeTyping | null = state;
  for (const ch of text) {
    next = typeChar(next, ch);
    if (!next) return { state, refused: true };
  }
  return { state: next, refused: false };
}

// Where a Tab leaves the typing: the hours go on to the minutes; the minutes keep a Tab that
// comes right after a hand-over, before any minute is typed (the person typed «10» and Tab
// meaning to go on to the minutes, where the typing already is); otherwise it leaves the pair.
export function pressTab(state: TimeTyping): TimeTyping | "leaves" {
  if (state.box === "hours") return enterBox(state, "minutes");
  return state.handedOver ? { ...state, handedOver: false } : "leaves";
}
