// Home's block settings: which blocks show, opened by a button in the header. The panel
// opens under its button, which stays visible to close it.

import { useState } from "react";
import { FloatingPanel } from "../../components/FloatingPanel";
import { Button, Checkbox } from "../../components/ui/kit";
import { HOME_BLOCKS, type HomeLayout, toggleIn } from "./homeLogic";

// The button goes into the header and the panel after the blocks.
export function useBlockSettings(narrow: boolean, layout: HomeLayout | null, onLayout: (next: HomeLayout) => void) {
  const [at, setAt] = useState<HTMLElement | null>(null);
  const open = at !== null;
  const button = (
    <Button
      variant="ghost"
      size="sm"
      icon={narrow}
      className="h-set"
      aria-label="Настроить блоки"
      aria-expanded={open}
      onClick={(e) => setAt(open ? null : e.currentTarget)}
    >
      <BlocksIcon />
      {!narrow && " Настроить блоки"}
    </Button>
  );
  const panel = at && layout && (
    <FloatingPanel label="Настроить блоки" keepOn=".h-set" className="pop3 setpop" anchor={at} place={{ placement: "bottom-end", gap: 6 }} onClose={() => setAt(null)}>
      <div className="h3">Что показывать на этом экране</div>
      {HOME_BLOCKS.map((b) => (
        <label key={b.id} className="srow">
          <Checkbox
            label={b.title}
            disabled={b.locked}
            checked={!layout.hidden.includes(b.id)}
            onChange={() => onLayout({ ...layout, hidden: toggleIn(layout.hidden, b.id) })}
          />
          <span>{b.title}</span>
          {b.hint && <span className="hint">{b.hint}</span>}
        </label>
      ))}
      <p className="hint">Порядок блоков постоянный — так экран всегда выглядит привычно. Свернуть блок можно стрелкой в его заголовке.</p>
    </FloatingPanel>
  );
  return { button, panel };
}

// Two by two squares: the block settings.
function BlocksIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7" aria-hidden="true">
      <rect x="4" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" />
      <rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" />
      <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5" />
    </svg>
  );
}
