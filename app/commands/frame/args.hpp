// Reading a command's arguments from its payload, one key at a time. The payload text is
// parsed on the first read; a command without arguments reads no key and only has its
// text checked. Every failure of a read is the frame's text "invalid args `{key}` for
// command `{name}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/invoke.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace quembly_lib::commands {

// Milliseconds UTC sent as any JSON number: truncated toward zero, saturated. Converts
// to its count, so core functions taking milliseconds are registered as they are.
struct Millis {
  std::int64_t value = 0;
  constexpr operator std::int64_t() const { return value; }
};
// A day count sent as a JSON integer only.
struct Days {
  std::int32_t value = 0;
};

template <class T>
using ArgRead = std::expected<T, std::string>;

class Args {
 public:
  Args(std::string_view command, lib::Payload payload) : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }

  // The value under `key`; nullptr for an absent or null optional argument.
  ArgRead<const json::Value*> find(std::string_view key, bool optional);
  std::string failure(std::string_view key, std::string_view reason) const;
  // For a command that reads no key: "invalid args for command `{name}`: invalid JSON:
  // {reason}" when the payload text does not parse; nothing for JSON text, no text at
  // all, or a bytes payload.
  std::optional<std::string> unparsable_text();

  template <class T>
  ArgRead<T> read(std::string_view key);

 private:
  const json::Value* parsed(std::string& error);

  std::string_view command_;
  lib::Payload payload_;
  bool parsed_done_ = false;
  json::Value value_;
  std::string parse_error_;
};

template <class T>
struct is_optional_arg : std::false_type {};
template <class T>
struct is_optional_arg<std::optional<T>> : std::true_type {};

template <class T>
ArgRead<T> Args::read(std::string_view key) {
  constexpr bool optional = is_optional_arg<T>::value;
  auto found = find(key, optional);
  if (!found) return std::unexpected(std::move(found).error());
  const json::Value* v = *found;
  if constexpr (optional) {
    if (!v) return T{};
    auto inner = read<typename T::value_type>(key);
    if (!inner) return std::unexpected(std::move(inner).error());
    return T(std::move(*inner));
  } else {
    if constexpr (std::is_same_v<T, Millis>) {
      auto r = json::read_f64(*v);
      if (!r) return std::unexpected(failure(key, r.error()));
      return Millis{json::saturating_ms(*r)};
    } else if constexpr (std::is_same_v<T, Days>) {
      auto r = json::read_i32(*v);
      if (!r) return std::unexpected(failure(key, r.error()));
      return Days{*r};
    } else {
      auto r = json::read_value<T>(*v);
      if (!r) return std::unexpected(failure(key, r.error()));
      return std::move(*r);
    }
  }
}

}  // namespace quembly_lib::commands
