// The handle's two halves as the focus-notice thread sees them: the slot it shares and
// the receiving end of the wake channel.
#include "shell/focus_notice.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quembly_lib::focus_notice {
namespace {

using vindrel_core::reminders::WakeChannel;
using vindrel_core::reminders::WakeQueue;
using namespace std::chrono_literals;

TEST(FocusNoticeHandle, HideReplacesTheSharedSlotAndWakeReachesTheThread) {
  auto [receiver, sender] = WakeQueue::create();
  auto slot = std::make_shared<HiddenSession>();
  FocusNoticeHandle handle(slot, sender);
  EXPECT_EQ(slot->get(), std::nullopt);

  handle.hide_for_session("session-a");
  EXPECT_EQ(slot->get(), "session-a");
  handle.hide_for_session("session-b");
  EXPECT_EQ(slot->get(), "session-b");
  // Hiding is not a wake: the thread hears of it only through wake().
  EXPECT_EQ(receiver->wait(0ms), WakeChannel::Wake::Timeout);

  handle.wake();
  EXPECT_EQ(receiver->wait(0ms), WakeChannel::Wake::Message);
  EXPECT_EQ(receiver->wait(0ms), WakeChannel::Wake::Timeout);

  handle.hide_for_session(std::nullopt);
  EXPECT_EQ(slot->get(), std::nullopt);

  // Once the thread has ended and dropped its end, a wake neither fails nor blocks and
  // the slot keeps working.
  receiver.reset();
  EXPECT_NO_THROW(handle.wake());
  handle.hide_for_session("session-c");
  EXPECT_EQ(slot->get(), "session-c");
}

}  // namespace
}  // namespace quembly_lib::focus_notice
