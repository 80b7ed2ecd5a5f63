// The twelve recovery words as the dialogs hold them: entries by position, pasted lists
// spread over the inputs, and the phrase the core receives.

export const WORD_COUNT = 12;
export const emptyWords = (): string[] => Array.from({ length: WORD_COUNT }, () => "");

// A list copied from anywhere (numbered, comma-separated, one per line) gives its bare
// words: numbers and punctuation are separators, never words.
export function splitPastedWords(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((piece) => piece !== "" && !/^\p{N}+$/u.test(piece));
}

// Words pasted into input `position` (from 1) fill it and the inputs after it; the
// inputs before it keep their text and words past the last input are dropped.
export function spreadPasted(values: readonly string[], position: number, words: readonly string[]): string[] {
  const next = [...values];
  words.slice(0, WORD_COUNT + 1 - position).forEach((word, i) => {
    next[position - 1 + i] = word;
  });
  return next;
}

// As typed: the core normalises case and spacing and checks the words itself.
export const wordsPhrase = (values: readonly string[]): string => values.join(" ");

export const isEnterKey = (e: { key: string; code: string }): boolean => e.key === "Enter" || e.code === "NumpadEnter";
