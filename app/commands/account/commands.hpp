// The account commands: the account's state, the password check for the forms, sign-up,
// sign-in, sign-out, the reset with the recovery words, the password change, and the
// account's devices. The core (account/) does the work: every command is one of its
// functions, registered as it is. The flows run as asynchronous commands because they
// derive keys (about half a second) and wait on the server.
#pragma once

#include <vector>

#include "frame/command.hpp"

namespace quembly_lib::commands {

// "account_status" opens the account block; the sync entries stand between it and the
// rest, "account_device_name" … "account_device_revoke".
void add_account_status_command(std::vector<CommandSpec>& table);
void add_account_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
