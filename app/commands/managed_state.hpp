// Everything the commands may be handed, one typed slot each; a command's state handle
// picks its slot (commands::StateHandle), and its refusal names the slot as below. The
// program sets every slot; the headless tool sets all but `app` and `focus_notice`.
// The frame knows this only by name: it lives here, beside the table, because its
// slots name the subsystems' types.
#pragma once

#include "frame/invoke.hpp"

namespace vindrel_core::db {
class Core;
}
namespace vindrel_core::backup {
class PickedBackup;
}
namespace quembly_lib::sync {
class SyncTrigger;
}
namespace quembly_lib::focus_notice {
class FocusNoticeHandle;
}

namespace quembly_lib::lib {

class AppHandle;
class SaveDialogs;

struct ManagedState {
  Managed<vindrel_core::db::Core> core;                    // "core"
  Managed<AppHandle> app;                                  // "app"
  Managed<SaveDialogs> dialogs;                            // "dialogs"
  Managed<vindrel_core::backup::PickedBackup> picked;      // "picked"
  Managed<sync::SyncTrigger> worker;                       // "worker", once the "sync" thread runs
  Managed<focus_notice::FocusNoticeHandle> focus_notice;   // "focus-notice", once its thread runs
};

}  // namespace quembly_lib::lib
