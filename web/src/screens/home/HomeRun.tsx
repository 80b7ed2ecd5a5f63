// Home's "Шаблон в работе" block: the run under way and how far it has got.

import type { RunView } from "../../lib/api";
import { runPercent } from "../../lib/percent";
import { useAppStore } from "../../lib/store";
import { type BlockFrame, HomeBlock } from "./HomeBlock";

export function RunBlock({ run, ...frame }: { run: RunView } & BlockFrame) {
  const open = () => useAppStore.getState().openTarget({ kind: "run", id: run.run.id });
  return (
    <HomeBlock title="Шаблон в работе" count={`${run.done} из ${run.total}`} onHeader={open} {...frame}>
      <button type="button" className="li" onClick={open}>
        <span>{run.run.name || run.templateName}</span>
        <span className="rprog">
          <i style={{ width: `${runPercent(run.done, run.total)}%` }} />
        </span>
      </button>
    </HomeBlock>
  );
}
