// The signal channel and the trigger: order and values of the signals, no Changed while
// a round runs, and the ends of the channel seen from either side.
#include "sync/trigger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quembly_lib::sync {
namespace {

using Kind = SignalReceiver::Received::Kind;

SignalReceiver::Received take_now(SignalReceiver& receiver) {
  return receiver.receive_until(std::chrono::steady_clock::now());
}

std::vector<std::uint8_t> drain(SignalReceiver& receiver) {
  std::vector<std::uint8_t> out;
  for (auto r = take_now(receiver); r.kind == Kind::Signal; r = take_now(receiver)) out.push_back(r.value);
  return out;
}

// A trigger holding the channel's only sender, as the program's does.
struct Wired {
  SignalReceiver receiver;
  std::unique_ptr<SyncTrigger> trigger;
};
Wired wired() {
  auto [sender, receiver] = make_signal_channel();
  return {std::move(receiver), std::make_unique<SyncTrigger>(std::make_shared<std::atomic<bool>>(false), sender)};
}

TEST(SyncTrigger, ChangesAreSentOnlyWhileNoRoundRuns) {
  auto [sender, receiver] = make_signal_channel();
  auto busy = std::make_shared<std::atomic<bool>>(false);
  SyncTrigger trigger(busy, sender);
  trigger.changed();
  trigger.nudge();
  busy->store(true);
  trigger.changed();  // a round's own change notifications
  trigger.nudge();    // a nudge is sent whatever the thread does
  busy->store(false);
  trigger.changed();
  EXPECT_EQ(drain(receiver), (std::vector<std::uint8_t>{0, 1, 1, 0}));
}

TEST(SyncTrigger, QueuedSignalsComeBeforeTheTimeoutAndTheClose) {
  Wired w = wired();
  SignalReceiver& receiver = w.receiver;
  auto& trigger = w.trigger;
  trigger->nudge();
  trigger->changed();
  // A deadline long past still hands over what is queued, oldest first.
  const auto past = std::chrono::steady_clock::now() - std::chrono::hours(1);
  EXPECT_EQ(receiver.receive_until(past).value, 1);
  EXPECT_EQ(receiver.receive_until(past).value, 0);
  EXPECT_EQ(receiver.receive_until(past).kind, Kind::Timeout);
  trigger->nudge();
  trigger->close();
  trigger->nudge();  // after the close: lost
  EXPECT_EQ(take_now(receiver).kind, Kind::Signal);
  EXPECT_EQ(take_now(receiver).kind, Kind::Closed);
}

TEST(SyncTrigger, ClosingWakesAReceiverThatWaits) {
  Wired w = wired();
  SignalReceiver& receiver = w.receiver;
  auto& trigger = w.trigger;
  auto waited = std::async(std::launch::async, [&receiver] {
    return receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::minutes(3)).kind;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  trigger->close();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waited.get(), Kind::Closed);
}

TEST(SyncTrigger, SendsToAGoneReceiverFailQuietly) {
  std::optional<SignalSender> sender;
  {
    auto channel = make_signal_channel();
    sender.emplace(channel.first);
  }
  EXPECT_FALSE(sender->send(1));
  SyncTrigger trigger(std::make_shared<std::atomic<bool>>(false), *sender);
  trigger.nudge();
  trigger.changed();
}

}  // namespace
}  // namespace quembly_lib::sync
