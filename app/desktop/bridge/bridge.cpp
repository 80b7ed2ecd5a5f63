/*
 * Carries calls from a page's script into the program and their answers back. Bridge::attach puts
 * the page script and a message handler into a window's content manager; on_message then splits
 * each text into command and arguments and passes them to Bridge::handle. That asks the permission
 * check first, answers framework commands directly on the calling thread and queues application
 * commands for a worker. Answers to handled calls return through Windows::post, so a worker never
 * touches the WebKit reply itself.
 */
#include "bridge/bridge.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "config/config.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "config/loose_json.hpp"
#include "bridge/permissions.hpp"

namespace quembly_lib::bridge {

// Threads start while the constructor is still running. That works because mutex_, cv_, jobs_ and
// stopping_ are declared before threads_ and so already exist; keep that order in the class.
Workers::Workers(std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    threads_.emplace_back([this] {
      while (true) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          // The condition is tested under the lock before sleeping, so a job queued before this
          // thread began to wait is not missed, and a spurious wake-up goes back to sleep.
          cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
          // The wait ends for a job or for stopping, so an empty queue here can only mean
          // stopping.
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Runs with the lock released, so other threads can take jobs meanwhile and a job may
        // itself call run without deadlock.
        job();
      }
    });
  }
}

// Jobs still waiting are dropped without being run, while one already started is finished, because
// join waits for it.
Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  // All sleeping threads have to see stopping_, or join would wait forever; in run a single
  // wake-up is enough for a single job.
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Workers::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

namespace {

// What every answer's text begins with, before "1" (an answer) or "0" (a refusal) and the
// JSON; a failure of WebKit's own has no such head.
constexpr std::string_view kAnswerHead = "plavo:";

}  // namespace

// Both inserted texts pass through the JSON string writer, so a quote in a label cannot end the
// JavaScript literal early. The label "main" gives: const label = "main";
std::string page_script(std::string_view label) {
  std::string quoted;
  json::write_string(quoted, label);
  std::string json_head;
  json::write_string(json_head, kAnswerHead);
  // In this text {{ and }} stand for single braces, and the two {} are filled in order by the
  // label and the head. For the reply "plavo:1true" the head is 6 characters long, character 6 is
  // "1" and the body from 7 on is "true"; an empty body counts as null. The first line's early
  // return matters because __PLAVO__ is defined as a fixed property, and defining it again would
  // throw. Deliver walks a copy of the listeners, so a callback may unsubscribe during delivery.
  return fmt::format(R"JS((() => {{
  if (window.__PLAVO__) return;
  const label = {};
  const handler = window.webkit.messageHandlers.ipc;
  const listeners = new Map();
  let nextId = 1;
  // Every answer comes back as the reply's error text, the head and "1" or "0", then the
  // JSON: a text is the one kind of reply the program can give without making a JavaScript
  // value of its own (see on_message). A failure of WebKit's own has no such head.
  const head = {};
  function invoke(command, args) {{
    const text = typeof args === 'string' ? args : JSON.stringify(args === undefined ? {{}} : args);
    return handler.postMessage(command + '\n' + text).then(() => {{
      throw 'invalid IPC answer';
    }}, (e) => {{
      const reply = e instanceof Error ? e.message : String(e);
      const ours = reply.startsWith(head);
      const body = reply.slice(head.length + 1);
      const value = !ours ? reply : body.length ? JSON.parse(body) : null;
      if (ours && reply[head.length] === '1') return value;
      // A refusal is told to whoever listens (the end-to-end checks count them).
      window.dispatchEvent(new CustomEvent('plavo-refused', {{ detail: {{ command, error: value }} }}));
      throw value;
    }});
  }}
  async function listen(event, callback) {{
    const id = nextId++;
    await invoke('plugin:event|listen', {{ event, target: {{ kind: 'Any' }}, handler: id }});
    listeners.set(id, {{ event, callback }});
    return () => {{
      if (!listeners.delete(id)) return;
      invoke('plugin:event|unlisten', {{ event, eventId: id }}).catch(() => {{}});
    }};
  }}
  function emit(event, payload) {{
    return invoke('plugin:event|emit', {{ event, payload }});
  }}
  function deliver(event, payload) {{
    for (const [id, l] of [...listeners]) {{
      if (l.event !== event) continue;
      try {{ l.callback({{ event, id, payload }}); }} catch (e) {{ console.error(e); }}
    }}
  }}
  // A press on an element marked data-drag-region moves the window; a double press
  // toggles maximise.
  document.addEventListener('mousedown', (e) => {{
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-drag-region]');
    if (!region || e.target.closest('button, input, textarea, select, a, [data-no-drag]')) return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging', {{}})
      .catch(() => {{}});
  }}, true);
  Object.defineProperty(window, '__PLAVO__', {{
    value: Object.freeze({{ invoke, listen, emit, label, deliver }}),
  }});
}})();
)JS",
                     quoted, json_head);
}

namespace {

// One per attached content manager, deleted when its signal handler goes. It holds the label
// rather than the window, which is looked up anew for each message; the two pointers are borrowed
// and must outlive the handler.
struct MessageContext {
  Bridge* bridge;
  windows::Windows* windows;
  std::string label;
};

// Answers a page's promise; only on the window thread.
void answer(WebKitScriptMessageReply* reply, bool ok, std::string_view json) {
  const std::string text = fmt::format("{}{}{}", kAnswerHead, ok ? '1' : '0', json);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// The message's value is read before this returns, and the answer given as a text: the
// engine's context for script values is its own, let go once the message is handled and
// made anew for the next. A context held across a command's wait (a save dialog waits for
// a person) kept a second virtual machine of the engine alive beside the new one, and a
// value made for the answer would need one.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto* mc = static_cast<MessageContext*>(user_data);
  if (!jsc_value_is_string(message)) {
    // The inner quotes are needed because the page parses the body as JSON. Returning TRUE tells
    // WebKit that the reply has been dealt with.
    answer(reply, false, "\"invalid IPC message\"");
    return TRUE;
  }
  char* raw = jsc_value_to_string(message);
  std::string text = raw;
  g_free(raw);
  // Only the first line feed separates the parts, so later ones stay in the arguments.
  // "folders\n{}" gives "folders" and "{}"; without a line feed the whole text is the command and
  // the arguments become "{}".
  const auto nl = text.find('\n');
  std::string command = text.substr(0, nl);
  std::string args = nl == std::string::npos ? "{}" : text.substr(nl + 1);

  // If the window is gone or has no view, uri stays null and the call counts as not local, which
  // the permission check refuses.
  windows::AppWindow* window = mc->windows->find_window(mc->label);
  const char* uri = window && window->view ? webkit_web_view_get_uri(window->view) : nullptr;
  // The closing slash makes the origin match as a whole: an address whose host merely begins with
  // the same letters does not pass.
  const std::string origin_prefix = std::string(config::kOrigin) + "/";
  const bool local = uri && std::string_view(uri).starts_with(origin_prefix);

  // The signal only lends the reply, while the answer may come long after this handler returns.
  // The reference taken here is given back after the answer, so respond must be called exactly
  // once.
  webkit_script_message_reply_ref(reply);
  auto* windows = mc->windows;
  // Captures the two pointers it needs and not mc, which may be deleted before a slow command
  // answers.
  auto respond = [windows, reply](bool ok, std::string json) {
    windows->post([reply, ok, json = std::move(json)] {
      answer(reply, ok, json);
      webkit_script_message_reply_unref(reply);
    });
  };
  mc->bridge->handle(mc->label, local, std::move(command), std::move(args), std::move(respond));
  return TRUE;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

}  // namespace

// Windows is kept by reference and must outlive the bridge. is_async may be empty; application
// commands then all go to the serial worker.
Bridge::Bridge(windows::Windows& windows, Dispatch dispatch, IsAsync is_async)
    : windows_(windows), dispatch_(std::move(dispatch)), is_async_(std::move(is_async)) {}

void Bridge::attach(windows::AppWindow& window, WebKitUserContentManager* manager) {
  const std::string script = page_script(window.label);
  // Injected at document start, so __PLAVO__ exists before the page's own scripts run, and only
  // into the top frame, so embedded frames do not get it.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  // The name "ipc" has to agree in three places: here, in the signal's detail below and in
  // messageHandlers.ipc in the page script.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  auto* mc = new MessageContext{this, &windows_, window.label};
  // The destroy callback ties the context's life to the signal connection, so it is deleted once,
  // when the handler is disconnected.
  g_signal_connect_data(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), mc,
                        [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); },
                        GConnectFlags(0));
}

void Bridge::handle(const std::string& label, bool local, std::string command, std::string args,
                    lib::Respond respond) {
  // Comes before any branching, so a refused command reaches neither the framework code nor a
  // worker.
  if (auto refusal = permissions::check(command, label, local)) {
    respond(false, json_string(*refusal));
    return;
  }
  // Answered before handle returns and without a worker, because these commands call GTK, which
  // belongs to the window thread.
  if (command.starts_with("plugin:")) {
    framework_command(label, command, args, respond);
    return;
  }
  auto job = [this, command = std::move(command), args = std::move(args), respond = std::move(respond)] {
    dispatch_(command, lib::Payload{args, false}, respond);
  };
  if (is_async_ && is_async_(command)) {
    pool_.run(std::move(job));
  } else {
    serial_.run(std::move(job));
  }
}

namespace {

// The target window of a window command: "label" when given, else the caller's.
std::string target_label(const json::Value& args, const std::string& caller) {
  // A label of the wrong type counts as missing, so {"label":5} acts on the caller's own window.
  return loose_json::string_or(args.find_last("label"), caller);
}

}  // namespace

// Each path calls respond once and then ends. Commands that need no window are answered first, so
// they work even when none exists.
void Bridge::framework_command(const std::string& label, std::string_view command, std::string_view args_text,
                               const lib::Respond& respond) {
  // Arguments that are not JSON read as none; a key given twice counts once, the last.
  auto parsed = json::parse(args_text);
  // JSON that is not an object, such as [7], parses but yields no arguments, so the defaults
  // apply.
  const json::Value args = parsed ? std::move(*parsed) : json::Value::object({});
  // Cuts after the first colon: "plugin:event|listen" becomes "event|listen".
  const std::string name(command.substr(command.find(':') + 1));
  auto ok = [&](std::string json) { respond(true, std::move(json)); };
  auto ok_null = [&] { ok("null"); };
  auto ok_bool = [&](bool value) { ok(value ? "true" : "false"); };
  auto ok_string = [&](std::string_view text) { ok(json_string(text)); };

  // Events: listeners live in the page; the program delivers to every page.
  if (name == "event|listen") {
    // Sends the page's own handler number back as the listener id. Numbers are read loosely: 2.9
    // gives 2, true gives 1 and the text "7" gives 0.
    ok(std::to_string(loose_json::int_or(args.find_last("handler"), 0)));
    return;
  }
  if (name == "event|unlisten") {
    ok_null();
    return;
  }
  if (name == "event|emit" || name == "event|emit_to") {
    const std::string event = loose_json::string_or(args.find_last("event"), "");
    std::string payload = "null";
    // A missing payload is delivered as null. A given one is written out again from the parsed
    // value, so its spacing may differ from what the page sent.
    if (const json::Value* given = args.find_last("payload")) {
      payload.clear();
      json::write_parsed(payload, *given);
    }
    std::string only;
    if (name == "event|emit_to") {
      // The target may be a bare label or an object with a label. When neither gives one, the call
      // below is the same as for a plain emit.
      if (const json::Value* target = args.find_last("target")) {
        if (target->kind() == json::Value::Kind::String) only = target->as_string();
        if (target->kind() == json::Value::Kind::Object) only = loose_json::string_or(target->find_last("label"), "");
      }
    }
    windows_.emit(event, payload, only);
    ok_null();
    return;
  }
  if (name == "resources|close" || name == "app|register_listener" || name == "app|remove_listener") {
    ok_null();
    return;
  }
  if (name == "app|version" || name == "app|framework_version") {
    ok_string(config::kVersion);
    return;
  }
  if (name == "app|name") {
    ok_string(config::kProductName);
    return;
  }
  if (name == "app|identifier") {
    ok_string(config::kIdentifier);
    return;
  }
  if (name == "app|supports_multiple_windows") {
    ok_bool(true);
    return;
  }

  windows::AppWindow* w = windows_.find_window(target_label(args, label));
  // This check lets the window branches below use w and gw without testing them again.
  if (name.starts_with("window|") && !w) {
    respond(false, json_string("window not found"));
    return;
  }
  GtkWindow* gw = w ? w->window : nullptr;
  // The GDK window is null until the widget is realized; the state is then zero, and maximized,
  // minimized and fullscreen all read as false.
  GdkWindow* gdk = gw ? gtk_widget_get_window(GTK_WIDGET(gw)) : nullptr;
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (name == "window|minimize") {
    gtk_window_iconify(gw);
    ok_null();
  } else if (name == "window|toggle_maximize" || name == "window|internal_toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(gw);
    } else {
      gtk_window_maximize(gw);
    }
    ok_null();
  } else if (name == "window|close") {
    // The same road as the system's close button: the window's own handler decides.
    gtk_window_close(gw);
    // GTK sends the delete event later from the main loop, so this answer means that closing was
    // requested, not that the window is gone.
    ok_null();
  } else if (name == "window|start_dragging") {
    // The press happened inside the page and reaches this code as a message without a GDK event,
    // so the pointer's position is asked for afresh and the current time is passed with button 1.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gw));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
    ok_null();
  } else if (name == "window|is_maximized") {
    ok_bool(state & GDK_WINDOW_STATE_MAXIMIZED);
  } else if (name == "window|is_minimized") {
    ok_bool(state & GDK_WINDOW_STATE_ICONIFIED);
  } else if (name == "window|is_fullscreen") {
    ok_bool(state & GDK_WINDOW_STATE_FULLSCREEN);
  } else if (name == "window|is_focused") {
    ok_bool(gtk_window_is_active(gw));
  } else if (name == "window|is_visible") {
    ok_bool(gtk_widget_get_visible(GTK_WIDGET(gw)));
  } else if (name == "window|is_decorated") {
    ok_bool(gtk_window_get_decorated(gw));
  } else if (name == "window|is_resizable" || name == "window|is_maximizable") {
    ok_bool(gtk_window_get_resizable(gw));
  } else if (name == "window|is_minimizable" || name == "window|is_closable" || name == "window|is_enabled") {
    ok_bool(true);
  } else if (name == "window|is_always_on_top") {
    // Decided by the label alone, without asking GTK: "main" gives false, any other label true.
    ok_bool(w->label != "main");
  } else if (name == "window|title") {
    ok_string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  } else if (name == "window|scale_factor") {
    std::string scale;
    json::write_f64(scale, gtk_widget_get_scale_factor(GTK_WIDGET(gw)));
    ok(std::move(scale));
  } else if (name == "window|inner_size" || name == "window|outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    // GTK counts in logical pixels and the pages receive device pixels: 1280 by 840 at scale 2 is
    // answered as {"height":1680,"width":2560}. The inner and outer names give the same numbers.
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    // Keys in byte order, as the pages have always received them.
    ok(fmt::format(R"({{"height":{},"width":{}}})", height * s, width * s));
  } else if (name == "window|inner_position" || name == "window|outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(gw, &x, &y);
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(gw));
    ok(fmt::format(R"({{"x":{},"y":{}}})", x * s, y * s));
  } else if (name == "window|theme") {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    // Without settings dark keeps its FALSE, so the answer falls back to "light".
    if (settings) g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    ok_string(dark ? "dark" : "light");
  } else {
    // Granted to the pages but not provided by this program.
    respond(false, json_string(fmt::format("Command {} not found", command)));
  }
}

}  // namespace quembly_lib::bridge
