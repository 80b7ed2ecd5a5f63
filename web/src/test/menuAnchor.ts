// A row's «⋯» menu as the window places it. jsdom lays nothing out: the button is given a
// box here, which the test then moves as a resized window would, and the menu is read
// where the placement put it.
import { act } from "@testing-library/react";
import { expect } from "vitest";

type Box = { left: number; top: number; width: number; height: number };

function rectOf(b: Box): DOMRect {
  return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => ({}) } as DOMRect;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const placeOf = (menu: HTMLElement) => ({ left: parseFloat(menu.style.left), top: parseFloat(menu.style.top) });

// Opens the menu from `button` (placed at `box`) with `open`, which returns the menu; then
// moves the button as a window resized from 900×600 to 1440×900 moves a row's end, and
// expects the menu 4 px under the button's bottom-left corner both times.
export async function expectMenuFollowsButton(button: HTMLElement, open: () => HTMLElement | Promise<HTMLElement>): Promise<void> {
  const size = (w: number, h: number) => {
    Object.defineProperty(document.documentElement, "clientWidth", { value: w, configurable: true });
    Object.defineProperty(document.documentElement, "clientHeight", { value: h, configurable: true });
  };
  size(900, 600);
  let box: Box = { left: 620, top: 240, width: 28, height: 28 };
  button.getBoundingClientRect = () => rectOf(box);
  const menu = await open();
  await settle();
  expect(placeOf(menu)).toEqual({ left: 620, top: 272 });
  size(1440, 900);
  box = { left: 1160, top: 300, width: 28, height: 28 };
  await act(async () => {
    window.dispatchEvent(new Event("resize"));
  });
  await settle();
  expect(placeOf(menu)).toEqual({ left: 1160, top: 332 });
}
