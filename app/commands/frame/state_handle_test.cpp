/*
 * Checks how BoundState finds or refuses a handle and when presence_check yields a condition,
 * using a small table in place of lib::ManagedState. Clock, Outbox and Window are single managed
 * values; Sending and Watching are bundles made from them. Tests set chosen slots, bind a handle,
 * and compare addresses to see that the bundle refers to the managed objects themselves. Presence
 * and binding are tested apart, since presence looks at gating parts alone.
 */
#include "frame/state_handle.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quembly_lib::commands {

namespace {
struct Clock {
  int now = 0;
};
struct Window {
  int id = 0;
};
struct Outbox {
  int queued = 0;
};
// The table these handles are found in, as the command table's own is for its handles.
struct Table {
  lib::Managed<Clock> clock;
  lib::Managed<Outbox> outbox;
  lib::Managed<Window> window;
};
// Built from three managed values, the last gating its commands' presence, and one
// from a value and the table itself.
struct Sending {
  Clock& clock;
  Outbox& outbox;
  Window& window;
};
// The second member is the table itself, which has no StateHandle: find_part recognises its type
// as S and returns the state's address.
struct Watching {
  Clock& clock;
  Table& state;
};
}  // namespace

// The unnamed namespace is closed for these specialisations, because a template can be specialised
// only in a namespace that encloses it.
template <>
struct StateHandle<Clock> {
  static constexpr std::string_view name = "clock";
  static auto& slot(auto& state) { return state.clock; }
};
template <>
struct StateHandle<Outbox> {
  static constexpr std::string_view name = "outbox";
  static auto& slot(auto& state) { return state.outbox; }
};
template <>
struct StateHandle<Window> {
  static constexpr std::string_view name = "window";
  static auto& slot(auto& state) { return state.window; }
  // The other handles leave this member out, which gates_presence<P>() reads as false.
  static constexpr bool gates_presence = true;
};
template <>
struct StateHandle<Sending> {
  using parts = Parts<Clock, Outbox, Window>;
};
template <>
struct StateHandle<Watching> {
  using parts = Parts<Clock, Table>;
};

namespace {

struct BundleCase {
  const char* label;
  std::vector<std::string> managed;
  std::string missing;  // empty: the bundle is made
};
// googletest finds this by argument-dependent lookup and prints the label instead of the
// parameter's raw bytes.
void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.label; }

class SendingBundle : public ::testing::TestWithParam<BundleCase> {};

TEST_P(SendingBundle, NamesTheFirstPartNotManaged) {
  Clock clock{1};
  Outbox outbox{2};
  Window window{3};
  Table state;
  // Slots not named in the case stay unset, which is what the bundle is expected to trip over.
  for (const auto& name : GetParam().managed) {
    if (name == "clock") state.clock.set(&clock);
    if (name == "outbox") state.outbox.set(&outbox);
    if (name == "window") state.window.set(&window);
  }
  std::string_view missing;
  BoundState<Sending, Table> bound(state, missing);
  // The view starts empty and is written only when a part is not found, so an empty expectation
  // also proves that no refusal was recorded.
  EXPECT_EQ(std::string(missing), GetParam().missing);
  if (GetParam().missing.empty()) {
    ASSERT_NE(bound.get(), nullptr);
    EXPECT_EQ(&bound.get()->clock, &clock);
    EXPECT_EQ(&bound.get()->outbox, &outbox);
    EXPECT_EQ(&bound.get()->window, &window);
  } else {
    EXPECT_EQ(bound.get(), nullptr);
  }
}

// In "two_missing" Clock is found, Outbox is not, and the && fold stops there, so "outbox" is
// named and Window is never looked up. If the lookup ran on, "window" would overwrite it.
INSTANTIATE_TEST_SUITE_P(
    Parts, SendingBundle,
    ::testing::Values(BundleCase{"all", {"clock", "outbox", "window"}, ""},
                      BundleCase{"none", {}, "clock"},
                      BundleCase{"first_missing", {"outbox", "window"}, "clock"},
                      BundleCase{"middle_missing", {"clock", "window"}, "outbox"},
                      BundleCase{"last_missing", {"clock", "outbox"}, "window"},
                      BundleCase{"two_missing", {"clock"}, "outbox"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StateHandles, TheTableItselfIsAlwaysAPart) {
  Clock clock;
  Table state;
  state.clock.set(&clock);
  std::string_view missing;
  BoundState<Watching, Table> bound(state, missing);
  ASSERT_NE(bound.get(), nullptr);
  EXPECT_EQ(&bound.get()->state, &state);
  EXPECT_TRUE(missing.empty());
}

TEST(StateHandles, OnlyAGatingPartMakesPresenceConditional) {
  EXPECT_EQ((presence_check<Clock, Table>()), nullptr);
  EXPECT_EQ((presence_check<Watching, Table>()), nullptr);
  // A single handle is wrapped as Parts<Window> by parts_of, so it goes through the same check as
  // a bundle.
  auto window_present = presence_check<Window, Table>();
  auto sending_present = presence_check<Sending, Table>();
  ASSERT_NE(window_present, nullptr);
  ASSERT_NE(sending_present, nullptr);

  Window window;
  // Only the window is set in `with`, so binding Sending there would still be refused, naming
  // "clock".
  Table without, with;
  with.window.set(&window);
  EXPECT_FALSE(window_present(without));
  EXPECT_FALSE(sending_present(without));
  EXPECT_TRUE(window_present(with));
  // Presence asks only for the gating part; the others are refused when the command runs.
  EXPECT_TRUE(sending_present(with));
}

}  // namespace
}  // namespace quembly_lib::commands
