// Twelve numbered inputs for the recovery words. A pasted list spreads over the inputs
// from the one pasted into, so the words can come from a note in one go.
import { useEffect, useRef } from "react";
import { isEnterKey, splitPastedWords, spreadPasted } from "./wordsLogic";

// Typed words are not prose: no capitals, no corrections, nothing remembered by the browser.
export const WORD_INPUT_PROPS = { autoComplete: "off", autoCapitalize: "off", spellCheck: false } as const;

export function WordsGrid({
  values, onChange, onEnter, autoFocus = true,
}: { values: readonly string[]; onChange: (values: string[]) => void; onEnter: () => void; autoFocus?: boolean }) {
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (autoFocus) first.current?.focus();
  }, [autoFocus]);
  return (
    <div className="words">
      {values.map((value, i) => (
        <label key={i}>
          <span className="n">{i + 1}</span>
          <input
            ref={i === 0 ? first : undefined}
            aria-label={`Слово ${i + 1}`}
            {...WORD_INPUT_PROPS}
            value={value}
            onChange={(e) => {
              const next = [...values];
              next[i] = e.target.value;
              onChange(next);
            }}
            onPaste={(e) => {
              const words = splitPastedWords(e.clipboardData.getData("text"));
              if (words.length < 2) return;
              e.preventDefault();
              onChange(spreadPasted(values, i + 1, words));
            }}
            onKeyDown={(e) => {
              if (!isEnterKey(e)) return;
              e.preventDefault();
              onEnter();
            }}
          />
        </label>
      ))}
    </div>
  );
}
