// New recovery words: why they matter, the words themselves, then two of them typed back
// so that a mistake in writing them down shows now and not on the day they are needed.
import { useEffect, useRef, useState } from "react";
import type { NewWords, WordCheck } from "../../lib/api";
import { errorText, mistakeText } from "../../lib/texts";
import { Button } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { DialogError } from "./DialogError";
import { Modal } from "./parts";
import { WORD_INPUT_PROPS } from "./WordsGrid";
import { isEnterKey } from "./wordsLogic";

type Step = "intro" | "show" | "check";

const INTRO: Record<"first" | "change", [string, string]> = {
  first: [
    "Копии шифруются. На новом устройстве копию откроют только 12 слов, которые приложение сейчас покажет. На этом устройстве слова не понадобятся: ключ хранится в защищённом хранилище системы.",
    "Запишите слова на бумагу и храните отдельно от устройства. Без слов и без этого устройства копию не откроет никто, в том числе разработчик.",
  ],
  change: [
    "Приложение выдаст 12 новых слов. Ими будут открываться все следующие копии, а старые слова к ним подходить перестанут.",
    "Старые копии на этом устройстве по-прежнему откроются. После смены сделайте свежую копию.",
  ],
};

export function RecoveryWordsSetup({
  mode, load, confirm, onDone, onCancel,
}: {
  mode: "first" | "change";
  load: () => Promise<NewWords>;
  confirm: (checks: WordCheck[]) => Promise<unknown>;
  onDone: () => void;
  onCancel: () => void;
}) {
  const [step, setStep] = useState<Step>("intro");
  const [words, setWords] = useState<NewWords | null>(null);
  const [answers, setAnswers] = useState<Record<number, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const show = async () => {
    setBusy(true);
    setError(null);
    try {
      setWords(await load());
      setStep("show");
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };

  // Success leaves busy set: the caller closes the dialog.
  const submit = async () => {
    if (busy || !words) return;
    setBusy(true);
    setError(null);
    try {
      await confirm(words.check.map((position) => ({ position, word: answers[position] ?? "" })));
      onDone();
    } catch (e) {
      setError(mistakeText(e));
      setBusy(false);
    }
  };

  return (
    <Modal title={mode === "first" ? "Слова восстановления" : "Сменить слова"} onClose={onCancel} className="bk">
      {step === "intro" && (
        <>
          {INTRO[mode].map((text) => <p key={text}>{text}</p>)}
          <DialogError text={error} />
          <div className="acts">
            <Button variant="ghost" onClick={onCancel}>Отмена</Button>
            <Button variant="primary" disabled={busy} onClick={show}>Показать слова</Button>
          </div>
        </>
      )}
      {step === "show" && words && (
        <>
          <p>Запишите их по порядку на бумаге. Снимок экрана — плохая идея: он попадёт в облако телефона.</p>
          <ol className="words st-words" aria-label="Слова восстановления">
            {words.words.map((word, i) => (
              <li key={i}>
                <span className="n">{i + 1}</span>
                <b>{word}</b>
              </li>
            ))}
          </ol>
          <div className="acts">
            <Button variant="ghost" onClick={onCancel}>Отмена</Button>
            <Button variant="primary" onClick={() => setStep("check")}>Слова записаны</Button>
          </div>
        </>
      )}
      {step === "check" && words && (
        <CheckStep
          positions={words.check}
          answers={answers}
          onAnswer={(position, word) => setAnswers((a) => ({ ...a, [position]: word }))}
          onSubmit={submit}
          error={error}
          busy={busy}
          onBack={() => setStep("show")}
        />
      )}
    </Modal>
  );
}

function CheckStep({
  positions, answers, onAnswer, onSubmit, error, busy, onBack,
}: {
  positions: readonly number[];
  answers: Record<number, string>;
  onAnswer: (position: number, word: string) => void;
  onSubmit: () => void;
  error: string | null;
  busy: boolean;
  onBack: () => void;
}) {
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <>
      <p>Проверим запись: введите слова № {positions[0]} и № {positions[1]}.</p>
      <div className="st-check">
        {positions.map((position, i) => (
          <label key={position}>
            <span className="label">{position}</span>
            <TextField
              ref={i === 0 ? first : undefined}
              aria-label={`Слово ${position}`}
              {...WORD_INPUT_PROPS}
              value={answers[position] ?? ""}
              onChange={(e) => onAnswer(position, e.target.value)}
              onKeyDown={(e) => {
                if (!isEnterKey(e)) return;
                e.preventDefault();
                onSubmit();
              }}
            />
          </label>
        ))}
      </div>
      <DialogError text={error} />
      <div className="acts">
        <Button variant="ghost" onClick={onBack}>Назад к словам</Button>
        <Button variant="primary" disabled={busy} onClick={onSubmit}>{busy ? "Сохраняю…" : "Подтвердить"}</Button>
      </div>
    </>
  );
}
