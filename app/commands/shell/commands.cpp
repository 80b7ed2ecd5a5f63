/*
 * Passes each shell command on to the application handle and turns the outcome into what the page
 * receives: an error text of the handle becomes a CommandError as it came, an error of the core
 * goes through to_command_error. Hiding the mini window also reads the running session under the
 * core lock and hands its id to the focus-notice thread through the managed state. The autostart
 * choice lives in two places, the system's entry and a settings row, and both the command and the
 * start-up rule write them in that order.
 */
#include "shell/commands.hpp"

#include <string>
#include <utility>

#include "storage/db.hpp"
#include "focus/focus.hpp"
#include "shell/focus_notice.hpp"
#include "storage/settings.hpp"
#include "managed_state.hpp"

namespace quembly_lib {
namespace {
// Shared by autostart_set and apply_autostart_setting: the choice the command stores is what keeps
// the start-up rule from switching the entry on again.
constexpr const char* kAutostartKey = "app.autostart";
}  // namespace
}  // namespace quembly_lib

namespace quembly_lib::commands {

using lib::AppHandle;

void focus_mini_open(AppHandle& app) { app.show_main_window(); }

CommandResult<void> focus_mini_hide(AppState& app, bool forever) {
  vindrel_core::db::Core& core = app.app.core();
  if (forever) {
    // No wake here: the write announces `settings`, and the change listener wakes the
    // thread for it.
    if (auto written = vindrel_core::settings::set_setting(core, focus_notice::kSwitchKey, "off"); !written) {
      return std::unexpected(to_command_error(std::move(written).error()));
    }
    return {};
  }
  // Declared outside the block so that the id outlives the lock.
  std::optional<std::string> running;
  {
    auto locked = core.lock();
    auto id = vindrel_core::focus::running_session_id(locked.conn());
    // A failed read keeps the earlier slot and sends no wake.
    if (!id) return std::unexpected(to_command_error(std::move(id).error()));
    // The outer layer, a failed read, has returned above. What is moved here may still be empty:
    // nothing runs, and the slot is then cleared rather than left with an old id.
    running = std::move(*id);
  }  // the connection lock is released before the state table's lock is taken
  auto* notice = app.state.focus_notice.get();
  if (!notice) return {};  // the setup has not started the thread yet
  // The slot is filled before the wake. The other way round, the thread could wake, read the old
  // id and act on it until something else woke it.
  notice->hide_for_session(std::move(running));
  notice->wake();
  return {};
}

void tray_menu(AppHandle& app, tray::TrayAction action) {
  app.hide_window("tray-menu");
  switch (action) {
    case tray::TrayAction::Open: app.show_main_window(); break;
    case tray::TrayAction::Quit: app.quit(); break;
    case tray::TrayAction::Dismiss: break;
  }
}

AutostartState autostart(AppHandle& app) {
  auto on = app.autostart_enabled();
  // The first test asks whether there is an answer at all, the second reads it; a failed question
  // stops at the first and gives {true, false}.
  return AutostartState{true, on && *on};
}

CommandResult<void> autostart_set(AppHandle& app, bool on) {
  // The service's text goes to the page unchanged, without a prefix.
  if (auto changed = app.set_autostart(on); !changed) return std::unexpected(CommandError{changed.error()});
  // Written only after the switch worked. A row stored first would count as a decision even when
  // the system refused, and the start-up rule would not try again.
  if (auto written = vindrel_core::settings::set_setting(app.core(), kAutostartKey, on ? "on" : "off"); !written) {
    return std::unexpected(to_command_error(std::move(written).error()));
  }
  return {};
}

std::optional<updates::UpdateState> update_state(AppHandle& app) { return app.last_update(); }

updates::UpdateState update_check(AppHandle& app) { return app.check_for_update(); }

CommandResult<void> update_install(AppHandle& app) {
  if (auto installed = app.install_update(); !installed) return std::unexpected(CommandError{installed.error()});
  return {};
}

std::optional<std::string> clipboard_picture(AppHandle& app) { return app.clipboard_picture(); }

CommandResult<void> clipboard_picture_put(AppHandle& app, std::string data_url) {
  if (auto put = app.put_clipboard_picture(data_url); !put) return std::unexpected(CommandError{put.error()});
  return {};
}

// The order of the calls is the order of the entries in the table. Each function is bound at
// compile time, with one Arg for each parameter after the handle.
void add_shell_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&focus_mini_open>(
      "focus_mini_open", kInCall, " Щелчок по мини-окну: открыть приложение. На телефоне мини-окна нет."));
  t.push_back(make_command<&focus_mini_hide, Arg<"forever", bool>>(
      "focus_mini_hide", kInCall,
      " Меню мини-окна: «Скрыть» (до конца идущей сессии) или «Не показывать»\n"
      " (та же настройка, что в Настройках)."));
  t.push_back(make_command<&tray_menu, Arg<"action", tray::TrayAction>>("tray_menu", kInCall));
  t.push_back(make_command<&autostart>("autostart", kInCall));
  t.push_back(make_command<&autostart_set, Arg<"on", bool>>("autostart_set", kInCall));
  t.push_back(make_command<&update_state>(
      "update_state", kInCall,
      " Итог последней проверки обновлений без новой проверки: проверка при запуске могла\n"
      " закончиться раньше, чем открылся интерфейс."));
  t.push_back(make_command<&update_check>("update_check", kAsync,
                                          " Проверить обновления сейчас — кнопка в Настройках."));
  t.push_back(make_command<&update_install>(
      "update_install", kAsync,
      " ПК: скачать и поставить найденное обновление, затем перезапуск. Телефон: открыть\n"
      " страницу загрузок."));
  // On the pool: the clipboard's owner, another program, may be slow to answer.
  t.push_back(make_command<&clipboard_picture>(
      "clipboard_picture", kAsync,
      " Картинка из системного буфера обмена как data URL (PNG, JPEG, GIF или WebP) или null —\n"
      " для вставки в эскиз: веб-вид сам картинки из буфера страницам не отдаёт."));
  // The key is spelled data_url here; the page sends it as dataUrl.
  t.push_back(make_command<&clipboard_picture_put, Arg<"data_url", std::string>>(
      "clipboard_picture_put", kInCall,
      " Кладёт PNG (data URL) в системный буфер обмена — «В буфер» в экспорте эскиза: веб-вид\n"
      " страницам картинки в буфер не пускает. Ошибка — текст для пользователя."));
}

}  // namespace quembly_lib::commands

namespace quembly_lib::lib {

void apply_autostart_setting(AppHandle& app) {
  // A failed read and a missing row both fall through to the switch. A stored "off" returns here,
  // so an entry the user switched off stays off.
  auto value = vindrel_core::settings::get_setting(app.core(), kAutostartKey);
  if (value && *value) return;  // decided once; never touched again at start-up
  if (!app.set_autostart(true)) return;
  (void)vindrel_core::settings::set_setting(app.core(), kAutostartKey, "on");
}

}  // namespace quembly_lib::lib

namespace quembly_lib::updates {

// The payload is the same UpdateState that update_state and update_check answer with, so a page
// reads the event and both answers alike.
schema::EventEntry update_state_event(schema::TypeRegistry& registry) {
  return {"update-state", "updateState", kUpdateStateId, json::reference<UpdateState>(registry)};
}

}  // namespace quembly_lib::updates
