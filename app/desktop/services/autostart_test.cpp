/*
 * Checks the autostart entry first as plain text, through quoting and the active or inactive
 * verdict, and then as a real file that a Service creates, reads and removes in a temporary
 * folder.
 */
#include "services/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quembly_lib::autostart {
namespace {

namespace fs = std::filesystem;

// The expected values are raw strings, so the backslashes shown are the ones in the file: one "$"
// in the path is preceded by two of them, and "%" appears twice.
TEST(AutostartEntry, ExecQuotesThePathAndPassesHidden) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/plavo", R"("/usr/bin/plavo" --hidden)"},
      {"/opt/My Apps/plavo", R"("/opt/My Apps/plavo" --hidden)"},
      {"/opt/100%/plavo", R"("/opt/100%%/plavo" --hidden)"},
      {"/opt/a$b/plavo", R"("/opt/a\\$b/plavo" --hidden)"},
      {"/opt/q\"/plavo", R"("/opt/q\\"/plavo" --hidden)"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(exec_line(path), exec) << path;
}

TEST(AutostartEntry, ActiveUnlessHiddenOrDisabled) {
  const std::string good = entry_text("/usr/bin/plavo");
  EXPECT_NE(good.find("Exec=\"/usr/bin/plavo\" --hidden\n"), std::string::npos);
  // Appending a line to the good text works because that text ends with a newline and "Desktop
  // Entry" is its last group, so the added key lands there.
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {good + "Hidden=true\n", false},
      {good + "Hidden=false\n", true},
      {"[Desktop Entry]\nType=Application\nExec=plavo\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nType=Application\nExec=plavo\n", true},
      {"not a key file", false},
      {"[Other]\nExec=plavo\n", false},
  };
  for (const auto& [text, active] : cases) EXPECT_EQ(entry_active(text), active) << text;
}

TEST(AutostartService, EnableDisableAndAsk) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("plavo-autostart-" + std::to_string(::getpid()));
  const Service service(dir / "autostart" / "com.quembly.app.desktop", "/usr/bin/plavo");
  // Neither the folder nor the file exists yet. The comparison holds only for a value of false, so
  // an error result would fail here.
  EXPECT_EQ(service.is_enabled(), false);
  ASSERT_TRUE(service.enable());
  EXPECT_EQ(service.is_enabled(), true);
  ASSERT_TRUE(service.enable()) << "enabling twice overwrites";
  // Appending keeps the enabled key at true, so the Hidden line alone must turn the answer to
  // false.
  std::ofstream(service.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(service.is_enabled(), false) << "the user switched it off in the desktop's settings";
  ASSERT_TRUE(service.disable());
  EXPECT_FALSE(fs::exists(service.entry_path()));
  EXPECT_EQ(service.is_enabled(), false);
  ASSERT_TRUE(service.disable()) << "disabling a missing entry succeeds";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quembly_lib::autostart
