// The name field of a sketch being renamed, in the catalogue and in the editor's header.
import { useEffect, useRef, useState } from "react";
import { renamedTo } from "./catalogue";

export function RenameField({ initial, fit = false, onDone }: {
  initial: string;
  // In the header the field is as wide as its text plus one character, at least 8.
  fit?: boolean;
  // The committed name, or null when the rename is cancelled.
  onDone: (name: string | null) => void;
}) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(name);
  };
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
    ref.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, []);
  return (
    <input
      ref={ref}
      className="input sk-rename"
      aria-label="Название эскиза"
      maxLength={200}
      value={text}
      size={fit ? Math.max(8, text.length + 1) : undefined}
      onChange={(e) => setText(e.target.value)}
      onFocus={(e) => e.currentTarget.select()}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        // The catalogue's and the editor's keys never see the field's presses.
        e.stopPropagation();
        if (e.key === "Enter") finish(renamedTo(initial, text));
        else if (e.key === "Escape") finish(null);
      }}
      onBlur={() => finish(renamedTo(initial, text))}
    />
  );
}
