// Reading a command's arguments from its payload, one key at a time. The payload text is
// parsed on the first read; a command without arguments reads no key and only has its
// text checked. Every failure of a read is the frame's text "invalid args `{key}` for
// command `{name}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One argument of a command on its way in: its key and its type's reader, which fills
// the std::optional of that type at `out`. A command's reading is one loop over its
// slots, so the readers are made once per argument type rather than once per command.
struct ArgSlot {
  std::string_view key;
  bool (*read)(Args& args, std::string_view key, void* out, std::string& error);
  void* out;
};

// Reads the slots in order, stopping at the first that fails: its error.
std::optional<std::string> read_args(Args& args, std::span<const ArgSlot> slots);

template <class T>
bool read_arg(Args& args, std::string_view key, void* out, std::string& error);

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

template <class T>
bool read_arg(Args& args, std::string_view key, void* out, std::string& error) {
  auto r = args.read<T>(key);
  if (!r) {
    error = std::move(r).error();
    return false;
  }
  static_cast<std::optional<T>*>(out)->emplace(std::move(*r));
  return true;
}

// The argument types most commands take are read by the instances in args.cpp.
extern template bool read_arg<std::string>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<std::optional<std::string>>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<std::vector<std::string>>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<bool>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<Millis>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<Days>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<double>(Args&, std::string_view, void*, std::string&);
extern template bool read_arg<std::optional<double>>(Args&, std::string_view, void*, std::string&);

}  // namespace quembly_lib::commands
