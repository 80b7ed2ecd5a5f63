// Before a meditation: its length, from the presets or typed in, and the start.

import { useEffect, useRef, useState } from "react";
import { TextField } from "../../components/ui/fields";
import { MEDITATION_LENGTHS, isPresetLength, ownLength } from "./meditationLogic";

export type MeditationSetupProps = {
  minutes: number;
  anyRunning: boolean;
  coarse: boolean;
  onMinutes(minutes: number): void;
  onStart(): void;
};

export function MeditationSetup({ minutes, anyRunning, coarse, onMinutes, onStart }: MeditationSetupProps) {
  const [ownText, setOwnText] = useState<string | null>(null);
  const preset = isPresetLength(minutes);
  return (
    <section className="fs-med" aria-label="Медитация">
      <h2 className="h-title">Посидеть в тишине</h2>
      <p className="hint">
        Экран уйдёт в полумрак, останется только дыхание.{" "}
        {coarse ? "Касание — подсказка, долгое нажатие — выход." : "Выйти — Esc дважды."}
      </p>
      <div className="fs-lengths">
        {MEDITATION_LENGTHS.map((n) => (
          <button
            key={n}
            type="button"
            className={`fs-len${minutes === n ? " on" : ""}`}
            aria-pressed={minutes === n}
            onClick={() => onMinutes(n)}
          >
            <b>{n}</b> <span>минут</span>
          </button>
        ))}
        {ownText === null ? (
          <button
            type="button"
            className={`fs-len own${preset ? "" : " on"}`}
            aria-pressed={!preset}
            onClick={() => setOwnText(String(minutes))}
          >
            {preset ? "своя…" : `${minutes} мин`}
          </button>
        ) : (
          <OwnLengthField
            text={ownText}
            onText={setOwnText}
            onDone={(text) => {
              setOwnText(null);
              if (text !== null) onMinutes(ownLength(text, minutes));
            }}
          />
        )}
      </div>
      <button type="button" className="btn btn-primary btn-big" disabled={anyRunning} onClick={onStart}>Начать</button>
      {anyRunning && <p className="hint">Сначала остановите идущую сессию.</p>}
    </section>
  );
}

// Enter leaves the field and takes the text; Escape closes it as it was.
function OwnLengthField({ text, onText, onDone }: { text: string; onText(text: string): void; onDone(text: string | null): void }) {
  const input = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  useEffect(() => input.current?.focus(), []);
  return (
    <TextField
      ref={input}
      className="fs-own"
      type="text"
      inputMode="numeric"
      aria-label="Своя длительность, минут"
      value={text}
      onChange={(e) => onText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        else if (e.key === "Escape") {
          cancelled.current = true;
          onDone(null);
        }
      }}
      onBlur={() => {
        if (!cancelled.current) onDone(text);
      }}
    />
  );
}
