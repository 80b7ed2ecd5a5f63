// Built only by the test headless_has_no_desktop, which expects this file not to
// compile: the headless library's include directories must not reach the desktop.
// PLAVO_DESKTOP_HEADER is a desktop header by the path the desktop includes it by; the
// test checks that it exists.
#include PLAVO_DESKTOP_HEADER
