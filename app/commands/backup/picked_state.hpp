// The state handles of the backup file commands: the bytes of the last picked file,
// managed as "picked" in the program and in the headless tool alike, and the two
// bundles that add it to the Core.
#pragma once

#include <string_view>

#include "backup/restore.hpp"
#include "frame/save_dialog.hpp"
#include "frame/state_handle.hpp"
#include "storage/db.hpp"

namespace quembly_lib::commands {

// The Core, the dialogs and the bytes of the last picked backup file: the pick asks for
// a file and keeps what it read.
struct PickingState {
  vindrel_core::db::Core& core;
  lib::SaveDialogs& dialogs;
  vindrel_core::backup::PickedBackup& picked;
};
// The Core and the picked bytes, for the restore that follows a pick.
struct RestoringState {
  vindrel_core::db::Core& core;
  vindrel_core::backup::PickedBackup& picked;
};

template <>
struct StateHandle<vindrel_core::backup::PickedBackup> {
  static constexpr std::string_view name = "picked";
  static auto& slot(auto& state) { return state.picked; }
};
template <>
struct StateHandle<PickingState> {
  using parts = Parts<vindrel_core::db::Core, lib::SaveDialogs, vindrel_core::backup::PickedBackup>;
};
template <>
struct StateHandle<RestoringState> {
  using parts = Parts<vindrel_core::db::Core, vindrel_core::backup::PickedBackup>;
};

}  // namespace quembly_lib::commands
