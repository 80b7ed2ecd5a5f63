// The one command table: per command its name, documentation, kind, arguments (names
// and types) and handler, in catalogue order. Dispatch, the catalogue and the generated
// page client are all read from it.
//
// A command is declared from its typed function: `make_command<&fn, Arg<"id",
// std::string>, …>(name, kind, doc)`. The function's first parameter is its state
// handle (state_handle.hpp): the managed Core ("core"), SavingState, the Core with the
// save dialogs ("dialogs", save_dialog.hpp), or a handle its subsystem declares beside
// its commands.
// The frame looks that handle up first, reads the arguments
// in declared order under their camelCase keys (stopping at the first that fails; a
// command without arguments has its payload text checked as JSON instead),
// calls the function and answers once: the value's JSON, or the CommandError of a
// failed Result.
//
// A command whose handle gates its presence exists only where that handle is managed:
// elsewhere the invoke handler treats its name as unknown.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "frame/args.hpp"
#include "frame/command_error.hpp"
#include "frame/invoke.hpp"
#include "frame/save_dialog.hpp"
#include "frame/state_handle.hpp"
#include "storage/db.hpp"
#include "json/record.hpp"
#include "schema/types.hpp"

namespace quembly_lib::commands {

template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// One argument of a command: its declared snake_case name, its C++ type and, for an
// argument the pages may leave out, the TypeScript text of the value the generated
// client sends then. The frame itself applies no default: every key is sent.
template <Key K, class T, Key D = "">
struct Arg {
  using type = T;
  static constexpr std::string_view name = K.view();
  static constexpr std::string_view default_value = D.view();
};

// Defaults shared by several commands.
inline constexpr Key kNull = "null";
inline constexpr Key kLastPosition = "{ kind: \"last\" }";

// InCall: answered on the calling thread before invoke returns. Async: handed to the
// caller's worker pool (is_async_command).
enum class Kind { InCall, Async };
inline constexpr Kind kInCall = Kind::InCall;
inline constexpr Kind kAsync = Kind::Async;
enum class ResultForm { ValueOrError, Plain, None };

// One invoke on its way to its answer. The responder is taken out on the first answer,
// so an invoke is answered at most once.
class Invocation {
 public:
  Invocation(lib::ManagedState& state, std::string_view command, lib::Payload payload, lib::Respond respond)
      : state_(state), args_(command, payload), respond_(std::move(respond)) {}

  lib::ManagedState& state() { return state_; }
  std::string_view command() const { return args_.command(); }
  Args& args() { return args_; }
  bool answered() const { return !respond_; }

  void ok(std::string json) { answer(true, std::move(json)); }
  // An error value already in JSON ({"message":…}).
  void fail(std::string json) { answer(false, std::move(json)); }
  // A failure of the frame: the text as a JSON string.
  void fail_text(std::string_view text);

 private:
  void answer(bool ok, std::string json) {
    if (!respond_) return;
    auto respond = std::move(respond_);
    respond_ = nullptr;
    respond(ok, std::move(json));
  }

  lib::ManagedState& state_;
  Args args_;
  lib::Respond respond_;
};

struct CommandSpec {
  std::string_view name;
  std::string_view doc;
  Kind kind = Kind::InCall;
  ResultForm result_form = ResultForm::ValueOrError;
  // Whether the command exists in a table of this state; none: it exists everywhere.
  bool (*available)(const lib::ManagedState&) = nullptr;
  void (*run)(Invocation&) = nullptr;
  schema::CommandDesc (*describe)(schema::TypeRegistry&, const CommandSpec&) = nullptr;
};

// "state not managed for field `{}` on command `{}`. …"
std::string state_not_managed(std::string_view field, std::string_view command);

namespace detail {

template <class F>
struct fn_handle;
template <class R, class H, class... P>
struct fn_handle<R (*)(H&, P...)> {
  using type = H;
};
template <auto Fn>
using handle_t = typename fn_handle<decltype(Fn)>::type;

template <class R>
struct result_traits {
  static constexpr ResultForm form = std::is_void_v<R> ? ResultForm::None : ResultForm::Plain;
  using value = R;
};
template <class T, class E>
struct result_traits<std::expected<T, E>> {
  static constexpr ResultForm form = ResultForm::ValueOrError;
  using value = T;
};

template <class A>
const std::string& arg_key() {
  static const std::string key = schema::camel_case(A::name);
  return key;
}

template <class T>
schema::TypeExpr arg_type(schema::TypeRegistry& registry) {
  if constexpr (std::is_same_v<T, Millis>) {
    return schema::TypeExpr::prim(schema::Primitive::F64);
  } else if constexpr (std::is_same_v<T, Days>) {
    return schema::TypeExpr::prim(schema::Primitive::I32);
  } else if constexpr (is_optional_arg<T>::value) {
    return schema::TypeExpr::nullable(arg_type<typename T::value_type>(registry));
  } else {
    return json::type_expr<T>(registry);
  }
}

template <class T>
schema::TypeExpr value_type(schema::TypeRegistry& registry) {
  if constexpr (std::is_void_v<T>) {
    return schema::TypeExpr::unit();
  } else {
    return json::type_expr<T>(registry);
  }
}

// The concrete definition of one result instance: {ok: T, err: CommandError}.
template <class T>
schema::TypeExpr define_result(schema::TypeRegistry& registry) {
  schema::FieldDesc ok;
  ok.name = "ok";
  ok.type.push_back(value_type<T>(registry));
  schema::FieldDesc err;
  err.name = "err";
  err.type.push_back(json::reference<CommandError>(registry));
  return schema::TypeExpr::object({std::move(ok), std::move(err)});
}

// Value-or-CommandError for T: the value, then CommandError, then the result type.
template <class T>
schema::TypeExpr result_of(schema::TypeRegistry& registry) {
  auto value = value_type<T>(registry);
  auto error = json::reference<CommandError>(registry);
  return schema::result_type(registry, std::move(value), std::move(error), &define_result<T>);
}

template <class R>
void answer(Invocation& invocation, R&& result) {
  using Traits = result_traits<std::remove_cvref_t<R>>;
  using T = typename Traits::value;
  if constexpr (Traits::form == ResultForm::ValueOrError) {
    if (!result) {
      if constexpr (std::is_same_v<typename std::remove_cvref_t<R>::error_type, CommandError>) {
        invocation.fail(command_error_value(result.error()));
      } else {
        invocation.fail(command_error_value(to_command_error(std::move(result).error())));
      }
      return;
    }
    if constexpr (std::is_void_v<T>) {
      invocation.ok("null");
    } else {
      invocation.ok(json::to_json(*result));
    }
  } else {
    invocation.ok(json::to_json(result));
  }
}

template <auto Fn, class... A>
void run(Invocation& invocation) {
  // The state is looked up before any argument is read.
  std::string_view missing;
  BoundState<handle_t<Fn>> bound(invocation.state(), missing);
  auto* handle = bound.get();
  if (!handle) {
    invocation.fail_text(state_not_managed(missing, invocation.command()));
    return;
  }
  // Reading a key is what parses the payload, so a command without arguments checks its
  // text here: text that is not JSON is refused by every command, not only by those that
  // read it.
  if constexpr (sizeof...(A) == 0) {
    if (auto refusal = invocation.args().unparsable_text()) {
      invocation.fail_text(*refusal);
      return;
    }
  }
  std::tuple<std::optional<typename A::type>...> values;
  std::string error;
  auto read_all = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      using Item = std::tuple_element_t<I, std::tuple<A...>>;
      auto r = invocation.args().template read<typename Item::type>(arg_key<Item>());
      if (!r) {
        error = std::move(r).error();
        return false;
      }
      std::get<I>(values).emplace(std::move(*r));
      return true;
    }() && ...);
  };
  if (!read_all(std::index_sequence_for<A...>{})) {
    invocation.fail_text(error);
    return;
  }
  using R = decltype(Fn(*handle, std::declval<typename A::type>()...));
  if constexpr (std::is_void_v<R>) {
    std::apply([&](auto&... v) { Fn(*handle, std::move(*v)...); }, values);
    invocation.ok("null");
  } else {
    answer(invocation, std::apply([&](auto&... v) { return Fn(*handle, std::move(*v)...); }, values));
  }
}

template <auto Fn, class... A>
schema::CommandDesc describe(schema::TypeRegistry& registry, const CommandSpec& spec) {
  schema::CommandDesc desc;
  (desc.args.push_back({A::name, arg_type<typename A::type>(registry), A::default_value}), ...);
  using R = decltype(Fn(std::declval<handle_t<Fn>&>(), std::declval<typename A::type>()...));
  using Traits = result_traits<R>;
  if constexpr (Traits::form == ResultForm::ValueOrError) {
    desc.result = result_of<typename Traits::value>(registry);
  } else if constexpr (Traits::form == ResultForm::Plain) {
    desc.result = json::type_expr<typename Traits::value>(registry);
  }
  desc.async = spec.kind == Kind::Async;
  desc.name = spec.name;
  desc.doc = spec.doc;
  return desc;
}

}  // namespace detail

template <auto Fn, class... A>
CommandSpec make_command(std::string_view name, Kind kind, std::string_view doc = {}) {
  using H = detail::handle_t<Fn>;
  using R = decltype(Fn(std::declval<H&>(), std::declval<typename A::type>()...));
  return CommandSpec{name,
                     doc,
                     kind,
                     detail::result_traits<R>::form,
                     presence_check<H>(),
                     &detail::run<Fn, A...>,
                     &detail::describe<Fn, A...>};
}

}  // namespace quembly_lib::commands
