// The web views' hardware-acceleration policy, shared with the start-up benchmark's
// floor window (bench_floor.cpp) so that both draw the same way.
#pragma once

#include <webkit2/webkit2.h>

namespace quembly_lib {

// Accelerated compositing costs the idle tree about 135 MiB, nearly all of it the web
// process's own memory, and measured slower, not faster, where it was measured (Xvfb
// with Mesa's software renderer; no GPU was at hand): PSS of the tree
// after 10 s under Xvfb (bench_startup, BM_IdleMemory, medians) is 380 MiB on demand,
// which WebKitGTK 2.50 keeps on for any page, and 249 MiB without, against 255 MiB for
// the bare floor window; start-up to the second frame falls from 1.54x the floor (then
// left on the engine's default) to 0.9x, and a scripted 3 px-per-frame timeline scroll from 52 to 36 ms a frame. So it
// is off. (Without it a snapshot of the view waits for the page's next paint; the
// end-to-end screenshots keep one coming while they are taken.)
inline constexpr WebKitHardwareAccelerationPolicy kAccelerationPolicy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

}  // namespace quembly_lib
