// The script that tells when the main page shows Home settled, shared by the program's
// --exit-after-first-paint (program/setup.cpp) and the start-up benchmark's floor window
// when it serves the same pages (bench_floor.cpp --pages).
#pragma once

namespace quembly_lib::windows {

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
