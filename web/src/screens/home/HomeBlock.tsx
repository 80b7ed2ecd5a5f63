// The frame of a Home block: its title (which leads to the block's section), a count, and
// the fold arrow, whose state the block settings keep.

import type { ReactNode } from "react";
import { IconChevronDown, IconChevronRight } from "../../components/icons";
import { Button } from "../../components/ui/kit";
import { useAppStore } from "../../lib/store";

// What every block takes from the page: its fold state and where its header leads.
export interface BlockFrame {
  folded: boolean;
  onFold: () => void;
}

export function HomeBlock({
  title, count, folded, onHeader, onFold, children,
}: { title: string; count: string; onHeader: () => void; children: ReactNode } & BlockFrame) {
  return (
    <section className="blk" aria-label={title}>
      <div className="blk-t">
        <button type="button" className="btn btn-ghost blk-h" onClick={onHeader}>
          <span className="h3">{title}</span> <span className="hint">{count}</span>
        </button>
        <span className="spacer" />
        <Button variant="ghost" icon size="sm" aria-label={folded ? "Развернуть" : "Свернуть"} aria-expanded={!folded} onClick={onFold}>
          {folded ? <IconChevronRight /> : <IconChevronDown />}
        </Button>
      </div>
      {!folded && <div className="blk-b flex flex-col gap-1">{children}</div>}
    </section>
  );
}

export const goTo = (section: string) => useAppStore.getState().setSection(section);
