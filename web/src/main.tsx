// Entry of the main page: starts the shell's first reads, mounts the application shell
// into "root" once they are in, then fades out the boot screen on the next frame and
// removes it 250 ms later.
import { StrictMode, useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import App, { startShellReads } from "./app/App";
import { isNative } from "./lib/native";
import "./styles/main.css";

// On the page's timeline: every start-up script has been fetched, compiled and run.
performance.mark("scripts-run");

// The shell waits this long at most for its first reads: a core slow to answer leaves the
// boot screen for the shell, whose screens then show their data as it comes.
const START_READS_WAIT_MS = 400;

// After the interface is mounted in "root", the boot screen begins its fade on the next
// frame, which draws the interface, and is removed 250 ms later. Asked for in the mount's
// own commit: the mount is rendered on a task of its own, which may come after a frame.
function BootScreenFade() {
  useLayoutEffect(() => {
    requestAnimationFrame(() => {
      const boot = document.getElementById("boot");
      if (!boot) return;
      boot.classList.add("gone");
      setTimeout(() => boot.remove(), 250);
    });
  }, []);
  return null;
}

function mount(): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("Не найден элемент #root");
  createRoot(root).render(
    <StrictMode>
      <App />
      <BootScreenFade />
    </StrictMode>,
  );
}

if (isNative) {
  void Promise.race([startShellReads(), new Promise((resolve) => setTimeout(resolve, START_READS_WAIT_MS))]).then(mount);
} else {
  mount();
}
