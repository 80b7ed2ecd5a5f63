// The running meditation: the whole window goes dark around a breathing orb with one dot
// per minute. Leaving early takes Escape twice, or a finger held on the screen; at the end
// a short phrase shows and the session stops by itself.

import { type PointerEvent, type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { meditationRemaining } from "../../lib/focusTime";
import { sendEscape, useOverlayClose } from "../../lib/overlay";
import { useDialogFocus } from "../../lib/dialogFocus";
import { useCoarsePointer } from "../../lib/screen";
import { Kbd } from "../../components/ui/kit";
import { END_PHRASE_MS, HINT_MS, LONG_PRESS_MS, endLine, minuteDots, remainingLabel } from "./meditationLogic";

export type MeditationOverlayProps = {
  targetMs: number;
  startedAt: number;
  onFinish(): void;
};

// One timer that a new start replaces and that ends with the overlay.
function useTimeout(): [(ms: number, run: () => void) => void, () => void] {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const clear = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const start = useCallback((ms: number, run: () => void) => {
    clear();
    timer.current = setTimeout(() => {
      timer.current = null;
      run();
    }, ms);
  }, [clear]);
  useEffect(() => clear, [clear]);
  return [start, clear];
}

export function MeditationOverlay({ targetMs, startedAt, onFinish }: MeditationOverlayProps) {
  const coarse = useCoarsePointer();
  const [now, setNow] = useState(() => Date.now());
  const [asking, setAsking] = useState(false);
  const [ended, setEnded] = useState(false);
  const [hint, setHint] = useState(false);
  const [holding, setHolding] = useState(false);
  const [startHintTimer] = useTimeout();
  const [startHold, cancelHoldTimer] = useTimeout();
  const [startEndTimer] = useTimeout();

  const finishedOnce = useRef(false);
  const finish = useRef(onFinish);
  finish.current = onFinish;
  const finishOnce = useCallback(() => {
    if (finishedOnce.current) return;
    finishedOnce.current = true;
    finish.current();
  }, []);

  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);

  const elapsed = Math.max(0, now - startedAt);
  const remaining = meditationRemaining(targetMs, elapsed);
  useEffect(() => {
    if (remaining > 0 || ended) return;
    setEnded(true);
    startEndTimer(END_PHRASE_MS, finishOnce);
  }, [remaining, ended, startEndTimer, finishOnce]);

  const showHint = useCallback(() => {
    setHint(true);
    startHintTimer(HINT_MS, () => setHint(false));
  }, [startHintTimer]);
  const cancelHold = useCallback(() => {
    cancelHoldTimer();
    setHolding(false);
  }, [cancelHoldTimer]);

  // The latest state for the window listener, which stays for the overlay's life.
  const state = useRef({ asking, ended });
  state.current = { asking, ended };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (state.current.ended) return;
      e.preventDefault();
      if (e.key === "Escape") {
        if (state.current.asking) finishOnce();
        else setAsking(true);
        return;
      }
      setAsking(false);
      showHint();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [finishOnce, showHint]);
  // The shell's back action works like Escape.
  useOverlayClose(sendEscape);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);

  const onPointerDown = (e: PointerEvent) => {
    if (ended || e.pointerType === "mouse") return;
    setAsking(false);
    setHolding(true);
    startHold(LONG_PRESS_MS, finishOnce);
  };
  const onPointerUp = () => {
    if (ended) return;
    cancelHold();
    showHint();
  };

  let line: ReactNode = null;
  if (holding) line = <p className="med-line">Держи — сейчас закончим</p>;
  else if (asking) {
    line = (
      <div className="med-ask" role="alert">
        <b>Закончить сейчас?</b>
        <span className="sub">
          {coarse ? "«Назад» ещё раз — выйти · касание — остаться" : <><Kbd>Esc</Kbd> ещё раз — выйти · <Kbd>любая клавиша</Kbd> — остаться</>}
        </span>
      </div>
    );
  } else if (hint) {
    line = (
      <p className="med-line sub">
        {coarse ? "Чтобы закончить, подержи палец на экране" : <>Чтобы закончить, нажми <Kbd>Esc</Kbd> дважды</>}
      </p>
    );
  }

  const dots = minuteDots(targetMs, elapsed);
  return (
    <div
      ref={box}
      className="med"
      role="dialog"
      aria-modal="true"
      aria-label="Медитация"
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
      onPointerCancel={cancelHold}
      onContextMenu={(e) => e.preventDefault()}
    >
      {ended ? (
        <div className="med-phrase">
          <p>Хорошо посидели</p>
          <p className="sub">{endLine(elapsed)}</p>
        </div>
      ) : (
        <>
          <div className={`med-orbs${asking ? " asking" : ""}`} aria-hidden="true">
            <span className="med-orb o1" />
            <span className="med-orb o2" />
            <span className="med-orb o3" />
            <span className="med-orb o4" />
          </div>
          <div className="med-dots" role="img" aria-label={remainingLabel(targetMs, elapsed)}>
            {dots.map((lit, i) => <span key={i} className={lit ? "on" : undefined} />)}
          </div>
          {line}
        </>
      )}
    </div>
  );
}
