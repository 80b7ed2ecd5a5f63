// Built only by the test headless_has_no_desktop, which expects this file not to
// compile: the headless library's include directories must not reach the desktop.
#include "program/program.hpp"
