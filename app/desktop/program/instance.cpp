#include "program/program.hpp"

#include <cstdio>

#include "config/config.hpp"
#include "program/fan_out.hpp"
#include "windows/web_context.hpp"

namespace quembly_lib::lib {

namespace {

// A later start of the program: only brings the main window forward.
void on_second_instance(Shell& shell, const std::vector<std::string>&, const std::string&) { show_main_window(shell); }

struct RunState {
  std::optional<InterfaceSchema> schema;  // handed to the first instance's setup
  std::unique_ptr<Shell> shell;
  int exit_code = 0;
};

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  auto* run = static_cast<RunState*>(data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (run->shell) {
    const char* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(*run->shell, args, cwd ? cwd : "");
    return 0;
  }
  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";
  run->shell = std::make_unique<Shell>(GTK_APPLICATION(app), args, automation);
  InterfaceSchema schema = std::move(*run->schema);
  run->schema.reset();
  if (auto error = run->shell->setup(std::move(schema))) {
    std::fprintf(stderr, "не удалось запустить приложение: %s\n", error->c_str());
    run->exit_code = 101;
    g_application_quit(app);
    return 101;
  }
  g_application_hold(app);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  windows::tune_allocator();
  // The typed interface first: the catalogue and, on the same type collection, the
  // three typed events, whose entries the setup mounts.
  RunState state;
  state.schema.emplace(build_interface_schema());
  GtkApplication* app = gtk_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &state);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  if (state.shell) state.shell->stop_sync();
  const bool restart = state.shell && state.shell->restart_requested();
  // The shell is not torn down: worker threads may still wait on the network, and
  // the process ends right after this.
  (void)state.shell.release();
  if (restart) exec_again(argc, argv);
  return state.exit_code != 0 ? state.exit_code : status;
}

}  // namespace quembly_lib::lib
