// The state handle a command function takes first, and how the frame finds it in the
// managed state. A handle is declared by specialising StateHandle<H> beside the
// commands that take it:
//  - one managed value: `name`, the name a refusal gives it, and `slot`, which picks
//    its typed slot out of the managed state (lib::ManagedState, declared by the command
//    table, so the frame names no slot type);
//  - a bundle of managed values: `parts`, the types H is built from in the order of its
//    members, each found through its own StateHandle (the managed state itself is always
//    there). The first part not managed is the one a refusal names, and no part after
//    it is looked up.
// A handle with `gates_presence` true makes every command that takes it, alone or in a
// bundle, exist only where it is managed: the headless tool, which manages no
// application, reports the application's commands as unknown.
// The frame declares the Core's handle; every other handle belongs to a subsystem.
// Everything here is generic over the managed state S; the commands use lib::ManagedState.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/invoke.hpp"
#include "storage/db.hpp"

namespace quembly_lib::commands {

template <class H>
struct StateHandle;

template <class... P>
struct Parts {
  static constexpr std::size_t size = sizeof...(P);
};

template <>
struct StateHandle<vindrel_core::db::Core> {
  static constexpr std::string_view name = "core";
  static auto& slot(auto& state) { return state.core; }
};

namespace detail {

template <class H>
concept BundleHandle = requires { typename StateHandle<H>::parts; };

template <class H>
struct parts_of {
  using type = Parts<H>;
};
template <BundleHandle H>
struct parts_of<H> {
  using type = typename StateHandle<H>::parts;
};

template <class P>
constexpr bool gates_presence() {
  if constexpr (requires { StateHandle<P>::gates_presence; }) return StateHandle<P>::gates_presence;
  return false;
}

template <class P, class S>
bool part_managed(const S& state) {
  if constexpr (std::is_same_v<P, S> || !gates_presence<P>()) {
    return true;
  } else {
    return StateHandle<P>::slot(state).get() != nullptr;
  }
}

template <class S, class... P>
bool parts_managed(const S& state, Parts<P...>) {
  return (part_managed<P>(state) && ...);
}

template <class... P>
constexpr bool any_gates(Parts<P...>) {
  return (gates_presence<P>() || ...);
}

// nullptr, with `missing` set to its name, when the part is not managed.
template <class P, class S>
P* find_part(S& state, std::string_view& missing) {
  if constexpr (std::is_same_v<P, S>) {
    return &state;
  } else {
    P* found = StateHandle<P>::slot(state).get();
    if (!found) missing = StateHandle<P>::name;
    return found;
  }
}

// Builds `out` unless a part is not managed. The bundle holds references, so it is
// made in place and never assigned.
template <class H, class S, class... P, std::size_t... I>
void bind_parts(S& state, std::string_view& missing, std::optional<H>& out, Parts<P...>,
                std::index_sequence<I...>) {
  std::tuple<P*...> found;
  // && stops at the first part not managed.
  if (!((std::get<I>(found) = find_part<P>(state, missing)) && ...)) return;
  out.emplace(H{*std::get<I>(found)...});
}

}  // namespace detail

// Whether the commands taking H exist in a table of this state; nullptr when they exist
// everywhere.
template <class H, class S = lib::ManagedState>
constexpr auto presence_check() -> bool (*)(const S&) {
  using P = typename detail::parts_of<H>::type;
  if constexpr (detail::any_gates(P{})) {
    return [](const S& state) { return detail::parts_managed(state, P{}); };
  } else {
    return nullptr;
  }
}

// Keeps the handle of one invocation: a managed value is pointed at, a bundle is built
// here from the values it points at.
template <class H, class S = lib::ManagedState>
class BoundState {
 public:
  // Empty, with `missing` set to the name of the first value not managed, when the
  // handle cannot be made.
  BoundState(S& state, std::string_view& missing) {
    if constexpr (detail::BundleHandle<H>) {
      using P = typename StateHandle<H>::parts;
      detail::bind_parts(state, missing, bundle_, P{}, std::make_index_sequence<P::size>{});
      if (bundle_) handle_ = &*bundle_;
    } else {
      handle_ = detail::find_part<H>(state, missing);
    }
  }
  H* get() { return handle_; }

 private:
  H* handle_ = nullptr;
  // A managed value may be abstract (the application); only a bundle is held here.
  std::optional<std::conditional_t<detail::BundleHandle<H>, H, char>> bundle_;
};

}  // namespace quembly_lib::commands
