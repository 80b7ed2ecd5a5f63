// The palette's items: the four reads on mount and again whenever their records change.

import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../lib/api";
import { useCoreChanged } from "../lib/coreChanged";
import { isNative } from "../lib/native";
import { useAppStore } from "../lib/store";
import { coalesced } from "../lib/coalesce";
import { NO_SOURCES, type PaletteItem, type PaletteSources, buildPaletteItems, settleSources } from "./paletteModel";

export function usePaletteItems(): PaletteItem[] {
  const [items, setItems] = useState<PaletteItem[]>([]);
  const sources = useRef<PaletteSources>(NO_SOURCES);
  const read = useMemo(() => coalesced(async () => {
    if (!isNative) return;
    const [tasks, notes, templates, sketches] = await Promise.allSettled([
      api.tasksInFolder(null),
      api.notes(),
      api.templates().then((list) => list.map((t) => t.template)),
      api.sketches(null, "updated", true),
    ]);
    sources.current = settleSources(sources.current, { tasks, notes, templates, sketches });
    const { setSection, openTarget } = useAppStore.getState();
    setItems(buildPaletteItems(sources.current, {
      openSection: setSection,
      openTask: (id) => openTarget({ kind: "task", id }),
      openSketch: (id) => openTarget({ kind: "sketch", id }),
    }));
  }), []);
  useEffect(read, [read]);
  useCoreChanged(["tasks", "notes", "templates", "sketches"], read);
  return items;
}
