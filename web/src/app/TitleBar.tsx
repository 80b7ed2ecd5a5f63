// The main window's own title bar: undo and redo with the labels of their next steps, the
// product name, and the window buttons. The whole bar is the host's drag region, so a press
// on it moves the window and a double press toggles maximise; the bridge leaves presses on
// the buttons alone.

import { useEffect, useMemo, useState } from "react";
import { IconClose, IconCopy, IconFitAll, IconMinus, IconRedo, IconUndo } from "../components/icons";
import { useCoreChanged } from "../lib/coreChanged";
import { isNative } from "../lib/native";
import { getCurrentWindow } from "../lib/window";
import { coalesced } from "../lib/coalesce";
import { type HistoryLabels, api } from "../lib/api";
import { reported } from "../lib/refusal";

const NO_LABELS: HistoryLabels = { undo: null, redo: null };

export function useHistoryLabels(): HistoryLabels {
  const [labels, setLabels] = useState<HistoryLabels>(NO_LABELS);
  const read = useMemo(
    () =>
      coalesced(async () => {
        if (!isNative) return;
        try {
          setLabels(await api.historyLabels());
        } catch {
          setLabels(NO_LABELS);
        }
      }),
    [],
  );
  useEffect(read, [read]);
  useCoreChanged([], read);
  return labels;
}

// Follows the window's maximised state: read on mount and after every resize, which the
// host also reports when the window is maximised or restored.
export function useMaximized(): boolean {
  const win = useMemo(getCurrentWindow, []);
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    const read = () => {
      win.isMaximized().then(
        (m) => alive && setMaximized(m),
        () => {},
      );
    };
    read();
    win.onResized(read).then(
      (unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [win]);
  return maximized;
}

const DRAG = { "data-drag-region": "" };

export function TitleBar() {
  const labels = useHistoryLabels();
  const maximized = useMaximized();
  const win = useMemo(getCurrentWindow, []);
  const windowCall = (call: () => Promise<void>) => () => {
    // The window manager's own answer is the window itself: one that stays as it was tells the user.
    call().catch(() => {});
  };
  return (
    <div className="titlebar" {...DRAG}>
      <div className="titlebar-side" {...DRAG}>
        <button
          type="button"
          className="titlebar-b hist"
          aria-label={labels.undo ? `Отменить: ${labels.undo}` : "Отменить"}
          disabled={!labels.undo}
          onClick={() => reported(() => api.undo())}
        >
          <IconUndo />
        </button>
        <button
          type="button"
          className="titlebar-b hist"
          aria-label={labels.redo ? `Повторить: ${labels.redo}` : "Повторить"}
          disabled={!labels.redo}
          onClick={() => reported(() => api.redo())}
        >
          <IconRedo />
        </button>
      </div>
      <div className="titlebar-name" {...DRAG}>Plavo</div>
      <div className="titlebar-side" {...DRAG}>
        <button type="button" className="titlebar-b" aria-label="Свернуть" onClick={windowCall(win.minimize)}>
          <IconMinus />
        </button>
        <button
          type="button"
          className="titlebar-b"
          aria-label={maximized ? "Восстановить" : "Развернуть"}
          onClick={windowCall(win.toggleMaximize)}
        >
          {maximized ? <IconCopy /> : <IconFitAll />}
        </button>
        {/* The shell hides the main window on a close request while a tray host shows its icon, and quits without one. */}
        <button type="button" className="titlebar-b close" aria-label="Закрыть" onClick={windowCall(win.close)}>
          <IconClose />
        </button>
      </div>
    </div>
  );
}
