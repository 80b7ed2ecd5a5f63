// Page-wide behaviours the shell installs once: no browser menu outside text fields, no
// native tooltips, and the height of the on-screen keyboard as a style variable.

import { useEffect } from "react";
import { isEditableTarget } from "../lib/keys";
import { keyboardInset } from "./shellLayout";

export function useNoContextMenu(): void {
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (!isEditableTarget(e.target)) e.preventDefault();
    };
    document.addEventListener("contextmenu", onMenu);
    return () => document.removeEventListener("contextmenu", onMenu);
  }, []);
}

// A title on an element without any other name becomes its accessible label; every title
// is then dropped, since the application shows no native tooltips.
export function titleToLabel(el: Element): void {
  const title = el.getAttribute("title");
  if (title === null) return;
  if (title !== "" && !el.hasAttribute("aria-label") && (el.textContent ?? "").trim() === "") {
    el.setAttribute("aria-label", title);
  }
  el.removeAttribute("title");
}

function labelTree(root: Element): void {
  if (root.hasAttribute("title")) titleToLabel(root);
  root.querySelectorAll("[title]").forEach(titleToLabel);
}

export function useTitlesAsLabels(): void {
  useEffect(() => {
    labelTree(document.body);
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "attributes" && r.target instanceof Element) titleToLabel(r.target);
        r.addedNodes.forEach((n) => {
          if (n instanceof Element) labelTree(n);
        });
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
    return () => observer.disconnect();
  }, []);
}

export function useKeyboardInset(): void {
  useEffect(() => {
    const vv = window.visualViewport;
    const html = document.documentElement;
    const update = () => {
      if (!vv) return;
      const inset = keyboardInset(window.innerHeight, vv.height, vv.offsetTop);
      if (inset === null) {
        html.style.setProperty("--kb", "0px");
        html.removeAttribute("data-keyboard");
      } else {
        html.style.setProperty("--kb", `${inset}px`);
        html.setAttribute("data-keyboard", "");
      }
    };
    update();
    vv?.addEventListener("resize", update);
    vv?.addEventListener("scroll", update);
    return () => {
      vv?.removeEventListener("resize", update);
      vv?.removeEventListener("scroll", update);
      html.style.removeProperty("--kb");
      html.removeAttribute("data-keyboard");
    };
  }, []);
}
