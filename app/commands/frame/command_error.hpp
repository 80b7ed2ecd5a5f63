// CommandError: the error of every command as the pages receive it, {"message": text}.
#pragma once

#include <expected>
#include <string>

#include "json/record.hpp"
#include "storage/error.hpp"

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

namespace quembly_lib::json {

template <>
struct Record<commands::CommandError> {
  using T = commands::CommandError;
  static constexpr bool camel = false;
  static constexpr std::string_view name = "CommandError";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Ошибка команды в виде, пригодном для интерфейса. Внутренние детали не раскрываем.";
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};

}  // namespace quembly_lib::json
