// A task's panel or context menu opened by id, for screens that do not keep the task
// themselves (the sketch canvas, the home screen's rows).

import { useEffect, useRef } from "react";
import type { Anchor } from "../ui/kit";
import { useTaskWorkbench } from "./useTaskWorkbench";

export function TaskPanelLoader({ taskId, openTargetId = null, onClose }: { taskId: string; openTargetId?: string | null; onClose: () => void }) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const wb = useTaskWorkbench({ openTargetId, onClosed: () => closeRef.current(), onDeleted: () => closeRef.current() });
  const shown = useRef(false);
  useEffect(() => {
    shown.current = false;
    wb.openTask(taskId);
  }, [taskId]);
  useEffect(() => {
    if (wb.openId === taskId) shown.current = true;
    // The task was deleted meanwhile: the loader closes.
    else if (shown.current && wb.openId === null) closeRef.current();
  }, [wb.openId, taskId]);
  return (
    <>
      {wb.panel}
      {wb.overlays}
    </>
  );
}

export function TaskMenuLoader({ taskId, anchor, onClose }: { taskId: string; anchor: Anchor; onClose: () => void }) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const wb = useTaskWorkbench({ onDeleted: () => closeRef.current() });
  const opened = useRef(false);
  useEffect(() => {
    opened.current = false;
    void wb.openMenu(taskId, anchor).then((ok) => {
      if (!ok) closeRef.current();
    });
  }, [taskId]);
  useEffect(() => {
    if (wb.overlayOpen) opened.current = true;
    // Closing the menu, or the pop-up it led to, closes the loader.
    else if (opened.current) closeRef.current();
  }, [wb.overlayOpen]);
  return <>{wb.overlays}</>;
}
