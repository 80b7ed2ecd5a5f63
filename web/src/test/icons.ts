// Which icon of the set an element draws. Icons carry no name in the page, so a drawing is
// known by its markup: the inner shapes of the icon rendered on its own.
import { createElement, type ComponentType } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import * as icons from "../components/icons";

function drawing(name: string): string {
  const Component = (icons as unknown as Record<string, ComponentType<icons.IconProps> | undefined>)[name];
  if (!name.startsWith("Icon") || !Component) throw new Error(`no icon ${name} in the set`);
  const holder = document.createElement("div");
  holder.innerHTML = renderToStaticMarkup(createElement(Component));
  return holder.querySelector("svg")!.innerHTML;
}

/** Whether one of the svg elements inside `el` (or `el` itself) is the icon `name`. */
export function drawsIcon(el: Element, name: string): boolean {
  const wanted = drawing(name);
  const svgs = el instanceof SVGSVGElement ? [el] : Array.from(el.querySelectorAll("svg"));
  return svgs.some((svg) => svg.innerHTML === wanted);
}
