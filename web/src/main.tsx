// Entry of the main page: mounts the application shell into "root", then fades out the
// boot screen on the next frame and removes it 250 ms later.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./app/App";
import { loadViewMemory } from "./lib/viewMemory";
import "./styles/main.css";

// On the page's timeline: every start-up script has been fetched, compiled and run.
performance.mark("scripts-run");

// The page area waits for the view memory: its read goes out before the shell's first
// render instead of after it, so that the two overlap.
void loadViewMemory();

const root = document.getElementById("root");
if (!root) throw new Error("Не найден элемент #root");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
requestAnimationFrame(() => {
  const boot = document.getElementById("boot");
  if (!boot) return;
  boot.classList.add("gone");
  setTimeout(() => boot.remove(), 250);
});
