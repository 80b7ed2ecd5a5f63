// The scripts that tell when the main page shows Home whole and settled, shared by the
// program (program/setup.cpp: the tray menu's window is made once Home is whole, and
// --exit-after-first-paint reports both to the start-up benchmark) and the benchmark's
// floor window when it serves the same pages (bench_floor.cpp --pages).
#pragma once

namespace quembly_lib::windows {

// Home's first whole frame, what a person waits for at start: the interface has mounted
// with the day's blocks ("data-loaded"), the sidebar and, in the program, the title bar,
// and the boot screen has begun its fade (its class "gone", set on the frame after the
// mount) or is not there. Checked once a frame; answers from the next frame's
// requestAnimationFrame, the frame that draws that state. The body of an async function,
// for call_async_javascript_function; a start that never gets there throws.
inline constexpr const char* kHomeWholeScript = R"js(
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const whole = () => {
    if (!document.querySelector(".screen.home[data-loaded]")) return false;
    if (!document.querySelector('nav[aria-label="Разделы"]')) return false;
    if (window.__PLAVO__ && !document.querySelector(".titlebar")) return false;
    const boot = document.getElementById("boot");
    return !boot || boot.classList.contains("gone");
  };
  const deadline = performance.now() + 30000;
  while (!whole()) {
    if (performance.now() > deadline) throw new Error("the home screen was not whole in 30 s");
    await frame();
  }
  await frame();
  return 1;
)js";

// The empty page's counterpart of kHomeWholeScript for the bare floor: its first frame.
inline constexpr const char* kFirstFrameScript = "await new Promise((r) => requestAnimationFrame(r)); return 1;";

// The home screen's first settled frame: Home shows the day's blocks ("data-loaded"),
// the boot screen is out of sight, no finite animation runs, the fonts are in, and two
// more frames were drawn. The boot screen is out of sight once its fade has ended at
// opacity 0 (or it is not displayed, or gone): its removal 250 ms after the "gone" class,
// some 50 ms after the 200 ms fade, changes no pixel. Checked once a frame, so it is
// found within one. A start that never gets there throws, and the benchmark fails
// instead of timing another screen. The body of an async function, for
// call_async_javascript_function, which awaits it (evaluate_javascript would answer
// with the Promise).
inline constexpr const char* kHomeSettledScript = R"js(
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const moving = () => document.getAnimations().some((a) =>
    a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
  const bootInSight = () => {
    const boot = document.getElementById("boot");
    if (!boot) return false;
    const style = getComputedStyle(boot);
    return style.display !== "none" && style.visibility !== "hidden" && Number(style.opacity) > 0;
  };
  const deadline = performance.now() + 30000;
  while (!document.querySelector(".screen.home[data-loaded]") || bootInSight() || moving()) {
    if (performance.now() > deadline) throw new Error("the home screen did not settle in 30 s");
    await frame();
  }
  await document.fonts.ready;
  await frame();
  await frame();
  return 1;
)js";

}  // namespace quembly_lib::windows
