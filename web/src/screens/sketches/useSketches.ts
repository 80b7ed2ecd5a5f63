// The catalogue's data: the list for the current search and sort, and the total count.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type Sketch } from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import type { CatalogueLook } from "./catalogue";

export function useSketches(look: CatalogueLook) {
  const [list, setList] = useState<Sketch[] | null>(null);
  const [total, setTotal] = useState<number | null>(isNative ? null : 0);
  // Answers of an older read must not overwrite a newer one.
  const generation = useRef(0);

  const read = useCallback(() => {
    if (!isNative) return;
    const query = look.query.trim() || null;
    const asked = ++generation.current;
    Promise.all([
      api.sketches(query, look.sort, look.descending),
      query ? api.sketches(null, look.sort, look.descending) : null,
    ])
      .then(([found, all]) => {
        if (asked !== generation.current) return;
        setList(found);
        setTotal((all ?? found).length);
      })
      // A failed read keeps the catalogue on show; the next change or search reads again.
      .catch(() => {});
  }, [look.query, look.sort, look.descending]);

  useEffect(read, [read]);
  useCoreChanged(["sketches", "sketchScenes", "attachments", "tasks"], read);
  return { list, setList, total, reload: read };
}
