// The templates screen's data: the template list, the opened template or run and its view,
// re-read on every "templates" or "runs" change, and the commands the screen sends.
//
// A refused command leaves the screen as it was, and its message becomes the screen's notice:
// a name, item or description the core turned down is never passed over in silence.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  type Position, type RunItem, type RunView, type Template, type TemplatePatch, type TemplateSummary, type TemplateView, api,
} from "../../lib/api";
import { useCoreChanged } from "../../lib/coreChanged";
import { isNative } from "../../lib/native";
import { useAppStore } from "../../lib/store";
import { localTimeZone } from "../../lib/timezone";
import { coalesced } from "../../lib/coalesce";
import { runDay } from "./templateText";

export type Opened = { kind: "template" | "run"; id: string };
export type Detail = { kind: "template"; view: TemplateView } | { kind: "run"; view: RunView };


const detailId = (d: Detail) => (d.kind === "template" ? d.view.template.id : d.view.run.id);
const sameEntry = (a: Opened | null, b: Opened | null) => !!a && !!b && a.kind === b.kind && a.id === b.id;

// The core reads a key left out as "keep it" while the generated type lists every key, so
// only the keys that change are sent: a rename can never clear the description.
function templatePatch(change: Partial<TemplatePatch>): TemplatePatch {
  const patch: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(change)) if (value !== undefined) patch[key] = value;
  return patch as TemplatePatch;
}

// The entry a list read leaves opened: the opened one while it lives, else the first template.
export function keptOpened(opened: Opened | null, list: readonly TemplateSummary[]): Opened | null {
  if (opened && (opened.kind === "run" || list.some((t) => t.template.id === opened.id))) return opened;
  return list[0] ? { kind: "template", id: list[0].template.id } : null;
}

// reveal: called when the user (or another screen) opened an entry, so the compact layout
// shows the detail; the list read opening the first template by itself does not call it.
export function useTemplates(reveal: () => void) {
  const [templates, setTemplates] = useState<TemplateSummary[]>([]);
  const [opened, setOpenedState] = useState<Opened | null>(null);
  const [detail, setDetail] = useState<Detail | null>(null);
  // Counts the reads; a temporary order after a drop lasts until the next one.
  const [listReads, setListReads] = useState(0);
  const [viewReads, setViewReads] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const openedRef = useRef<Opened | null>(null);
  const revealRef = useRef(reveal);
  revealRef.current = reveal;

  const setOpened = useCallback((next: Opened | null) => {
    openedRef.current = next;
    setOpenedState(next);
  }, []);

  const readDetail = useCallback(async (target: Opened) => {
    const next: Detail = target.kind === "template"
      ? { kind: "template", view: await api.template(target.id) }
      : { kind: "run", view: await api.run(target.id) };
    // An answer for an entry that is no longer the opened one is dropped.
    if (!sameEntry(openedRef.current, target)) return;
    setDetail(next);
    setViewReads((n) => n + 1);
  }, []);

  const reread = useMemo(() => coalesced(async () => {
    if (!isNative) return;
    const list = await api.templates();
    setTemplates(list);
    setListReads((n) => n + 1);
    const current = openedRef.current;
    const kept = keptOpened(current, list);
    if (!sameEntry(kept, current)) setOpened(kept);
    else if (kept) await readDetail(kept);
  }), [readDetail, setOpened]);

  useEffect(reread, [reread]);
  useCoreChanged(["templates", "runs"], reread);

  useEffect(() => {
    if (!opened) {
      setDetail(null);
      return;
    }
    // A failed read keeps the entry on show; the next change of templates or runs reads again.
    if (isNative) readDetail(opened).catch(() => {});
  }, [opened, readDetail]);

  // Another screen asked for a run (the Home block, a task's attachment).
  const pending = useAppStore((s) => s.pendingOpen);
  useEffect(() => {
    const id = useAppStore.getState().takePending("run");
    if (!id) return;
    setOpened({ kind: "run", id });
    revealRef.current();
  }, [pending, setOpened]);

  const open = useCallback((next: Opened) => {
    setNotice(null);
    setOpened(next);
    revealRef.current();
  }, [setOpened]);

  // Runs a command; a refusal becomes the notice and is passed on to the caller.
  const attempt = useCallback(<T,>(call: () => Promise<T>): Promise<T> => {
    let answer: Promise<T>;
    try {
      answer = call();
    } catch (error) {
      answer = Promise.reject(error);
    }
    return answer.then(
      (value) => value,
      (error: unknown) => {
        setNotice(error instanceof Error ? error.message : String(error));
        throw error;
      },
    );
  }, []);
  // attempt has already put the reason in the screen's notice.
  const fire = useCallback((call: () => Promise<unknown>) => void attempt(call).catch(() => {}), [attempt]);

  const actions = useMemo(() => {
    const openTemplate = (t: Template) => open({ kind: "template", id: t.id });
    const clearIfOpened = (ids: readonly string[]) => {
      const current = openedRef.current;
      if (current && ids.includes(current.id)) setOpened(null);
    };
    return {
      createTemplate: (name: string) => attempt(() => api.templateCreate(name)).then(openTemplate),
      renameTemplate: (id: string, name: string) => attempt(() => api.templateUpdate(id, templatePatch({ name }))),
      describeTemplate: (id: string, description: string) => attempt(() => api.templateUpdate(id, templatePatch({ description }))),
      moveTemplate: (id: string, position: Position) => fire(() => api.templateMove(id, position)),
      duplicateTemplate: (id: string) => fire(() => api.templateDuplicate(id).then(openTemplate)),
      deleteTemplate: (id: string) => fire(() => api.templateDelete(id).then(() => clearIfOpened([id]))),
      startRun: (templateId: string) =>
        fire(() => api.runStart(templateId, runDay(new Date(), localTimeZone())).then((run) => open({ kind: "run", id: run.id }))),
      addSection: (templateId: string, title: string) => attempt(() => api.sectionCreate(templateId, title)),
      addItem: (templateId: string, sectionId: string | null, text: string) => attempt(() => api.itemCreate(templateId, sectionId, text)),
      renameSection: (id: string, title: string) => attempt(() => api.sectionRename(id, title)),
      renameItem: (id: string, text: string) => attempt(() => api.itemRename(id, text)),
      moveItem: (id: string, sectionId: string | null, position: Position) => fire(() => api.itemMove(id, sectionId, position)),
      deleteItem: (id: string) => fire(() => api.itemDelete(id)),
      renameRun: (id: string, name: string) => attempt(() => api.runRename(id, name)),
      checkItem: (id: string, checked: boolean) => fire(() => api.runItemCheck(id, checked)),
      checkAll: (runId: string, checked: boolean) => fire(() => api.runCheckAll(runId, checked)),
      addRunItem: (runId: string, sectionTitle: string | null, text: string): Promise<RunItem> =>
        attempt(() => api.runItemAdd(runId, sectionTitle, text)),
      itemToTemplate: (id: string) => fire(() => api.runItemToTemplate(id)),
      deleteRunItem: (id: string) => fire(() => api.runItemDelete(id)),
      finishRun: (id: string, finished: boolean) => fire(() => api.runFinish(id, finished)),
      runToTemplate: (id: string, name: string) => attempt(() => api.runToTemplate(id, name)).then((t) => {
        openTemplate(t);
        return t;
      }),
      deleteRun: (id: string) => fire(() => api.runDelete(id).then(() => clearIfOpened([id]))),
      deleteTemplates: (ids: string[]) => fire(() => api.templatesDelete(ids).then(() => clearIfOpened(ids))),
      deleteRuns: (ids: string[]) => fire(() => api.runsDelete(ids).then(() => clearIfOpened(ids))),
    };
  }, [attempt, fire, open, setOpened]);

  // The detail is shown only for the opened entry, never a stale one of another entry.
  const shown = detail && opened && detail.kind === opened.kind && detailId(detail) === opened.id ? detail : null;

  return {
    templates, opened, detail: shown, listReads, viewReads, notice,
    clearNotice: () => setNotice(null),
    open, close: () => setOpened(null), actions,
  };
}

export type TemplateActions = ReturnType<typeof useTemplates>["actions"];
