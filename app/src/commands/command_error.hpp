// CommandError: the error of every command as the pages receive it, {"message": text}.
#pragma once

#include <expected>
#include <string>

#include "error.hpp"

namespace quembly_lib::commands {

struct CommandError {
  std::string message;
};

// The outcome of a command whose failures are not all core errors.
template <class T>
using CommandResult = std::expected<T, CommandError>;

// The core error's displayed text, whole ("неверные данные: …", "ошибка базы данных: …").
CommandError to_command_error(vindrel_core::CoreError error);
// The JSON object {"message": text}.
std::string command_error_value(const CommandError& error);

}  // namespace quembly_lib::commands
