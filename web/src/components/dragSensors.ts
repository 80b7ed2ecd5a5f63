// The pointer sensor of the sortable lists: a drag starts after 6 px, and a finger drags
// only rows marked with data-touch-drag (elsewhere it scrolls the list).
import { PointerSensor, useSensor, useSensors, type PointerSensorOptions } from "@dnd-kit/core";
import type { PointerEvent as ReactPointerEvent } from "react";

export const DRAG_ACTIVATION_PX = 6;

export function pressMayDrag(event: { pointerType: string; isPrimary: boolean; button: number; target: EventTarget | null }): boolean {
  if (event.pointerType === "touch") {
    return event.target instanceof Element && event.target.closest("[data-touch-drag]") !== null;
  }
  return event.isPrimary && event.button === 0;
}

export class ListPointerSensor extends PointerSensor {
  static activators = [
    {
      eventName: "onPointerDown" as const,
      handler: ({ nativeEvent }: ReactPointerEvent, { onActivation }: PointerSensorOptions) => {
        if (!pressMayDrag(nativeEvent)) return false;
        onActivation?.({ event: nativeEvent });
        return true;
      },
    },
  ];
}

export function useDragSensors() {
  return useSensors(useSensor(ListPointerSensor, { activationConstraint: { distance: DRAG_ACTIVATION_PX } }));
}

export function touchDragProps(allowed: boolean): { "data-touch-drag"?: "" } {
  return allowed ? { "data-touch-drag": "" } : {};
}
