// A text field whose text goes to the core (a task title, a folder name). The text leaves the
// field only once the core took it: a refused text stays where it was typed, with the core's
// reason under the field, as the note composer does, so nothing typed is lost.
import { type InputHTMLAttributes, useRef, useState } from "react";
import { errorText } from "../lib/texts";
import { TextField } from "./ui/fields";

export interface SentText {
  text: string;
  refusal: string | null;
  change(text: string): void;
  // Sends the trimmed text; resolves true once the core took it, false for a blank text,
  // a send already under way or a refusal.
  send(): Promise<boolean>;
}

export function useSentText(
  deliver: (text: string) => unknown,
  { initial = "", clearOnSuccess = true }: { initial?: string; clearOnSuccess?: boolean } = {},
): SentText {
  const [text, setText] = useState(initial);
  const [refusal, setRefusal] = useState<string | null>(null);
  // One send at a time: Enter and the blur it causes would otherwise send twice.
  const sending = useRef(false);

  const send = async () => {
    const typed = text;
    const trimmed = typed.trim();
    if (!trimmed || sending.current) return false;
    sending.current = true;
    setRefusal(null);
    try {
      await deliver(trimmed);
      // What was typed during the round trip stays.
      if (clearOnSuccess) setText((now) => (now === typed ? "" : now));
      return true;
    } catch (e) {
      setRefusal(errorText(e));
      return false;
    } finally {
      sending.current = false;
    }
  };

  return {
    text,
    refusal,
    change: (next) => {
      setText(next);
      setRefusal(null);
    },
    send,
  };
}

export function RefusalLine({ text }: { text: string | null }) {
  return text ? <p className="field-refusal" role="alert">{text}</p> : null;
}

// A field open for one new title, typed where the thing will be (a calendar cell, a block
// on the timeline). It closes once the core took the title, on Escape, or when left empty;
// a refused title stays in the field with the core's reason under it.
export function NewTitleField({
  onSend, onClose, ...input
}: {
  onSend: (text: string) => Promise<unknown>;
  onClose: () => void;
} & Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "onKeyDown" | "onBlur">) {
  const title = useSentText(onSend, { clearOnSuccess: false });
  // Escape closes at once; the blur that follows must not send.
  const closed = useRef(false);
  const close = () => {
    closed.current = true;
    onClose();
  };
  const finish = () => {
    if (closed.current) return;
    if (!title.text.trim()) close();
    else void title.send().then((took) => took && close());
  };
  return (
    <>
      <TextField
        autoFocus
        {...input}
        invalid={!!title.refusal}
        value={title.text}
        onChange={(e) => title.change(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") finish();
          else if (e.key === "Escape") close();
        }}
        onBlur={finish}
      />
      <RefusalLine text={title.refusal} />
    </>
  );
}
