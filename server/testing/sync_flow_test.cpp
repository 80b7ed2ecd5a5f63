// Sync end to end: installations of the program in this process, each with its own data
// folder and key store, signed in to one account on a real plavo-sync-server over TLS,
// editing through the commands the pages call and syncing with "sync_now". What one
// installation shows after convergence must be what every other shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/harness.hpp"
#include "store/secrets.hpp"
#include "storage/transport.hpp"
#include "testing/sync_harness.hpp"

namespace plavo_sync::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Devices = std::vector<std::unique_ptr<Installation>>;

constexpr int kMaxConvergencePasses = 8;
const json kLast = {{"kind", "last"}};
constexpr std::string_view kZone = "Europe/Moscow";
// The window every schedule of these tests falls in: March 2026, with a week either side.
constexpr std::int64_t kWindowFrom = 1771891200000;  // 2026-02-24T00:00Z
constexpr std::int64_t kWindowTo = 1775606400000;    // 2026-04-08T00:00Z
constexpr std::int64_t kMarch1 = 1772323200000;      // 2026-03-01T00:00Z

json new_task_input(const std::string& title, const json& folder_id = nullptr) {
  return {{"title", title},         {"description", nullptr},    {"folderId", folder_id},
          {"parentId", nullptr},    {"schedule", nullptr},       {"importance", nullptr},
          {"color", nullptr},       {"showInCalendar", nullptr}, {"showInTimeline", nullptr},
          {"showInTasks", nullptr}, {"position", nullptr}};
}

// The id of a new task, or empty (with a failure).
std::string create_task(Installation& d, const std::string& title, const json& folder_id = nullptr) {
  json task = d.must("task_create", {{"task", new_task_input(title, folder_id)}});
  return task.is_object() ? task.value("id", "") : std::string();
}

std::string create_folder(Installation& d, const std::string& name) {
  json folder = d.must("folder_create", {{"name", name}, {"parentId", nullptr}, {"position", kLast}});
  return folder.is_object() ? folder.value("id", "") : std::string();
}

json task_of(Installation& d, const std::string& id) { return d.must("task", {{"id", id}}); }

std::vector<std::string> ids_in(const json& list) {
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const auto& item : list) out.push_back(item.value("id", ""));
  }
  return out;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::ranges::find(ids, id) != ids.end();
}

// One round on each installation, in the order given; false when a round failed.
bool sync_in_order(std::initializer_list<Installation*> order) {
  for (Installation* d : order) {
    if (d->sync().is_null()) return false;
  }
  return true;
}

// Rounds on every installation, pass after pass, until a whole pass sent nothing and
// nothing waits anywhere: the server's feed then stood still while each of them pulled
// it to its end. False (with a failure) when that did not come within the limit.
bool converge(Devices& devices) {
  for (int pass = 1; pass <= kMaxConvergencePasses; ++pass) {
    bool quiet = true;
    for (auto& d : devices) {
      json report = d->sync();
      if (report.is_null()) return false;
      if (report.value("pushed", 0) != 0) quiet = false;
    }
    for (auto& d : devices) {
      if (d->pending() != 0) quiet = false;
    }
    if (quiet) return true;
  }
  std::string state;
  for (auto& d : devices) state += " " + d->name() + " pending " + std::to_string(d->pending()) + ";";
  ADD_FAILURE() << "no quiet pass in " << kMaxConvergencePasses << " passes:" << state;
  return false;
}

// The live tasks of `d` that no list shows, and those that two lists show, each as
// "id: why". A list is a folder's (or the inbox's) top level or a listed task's subtasks.
std::vector<std::string> misplaced_tasks(Installation& d) {
  std::map<std::string, int> shown;
  std::vector<json> folders = {nullptr};
  for (const auto& id : ids_in(d.must("folders"))) folders.push_back(id);
  for (const json& folder : folders) {
    for (const auto& id : ids_in(d.must("tasks_in_folder", {{"folderId", folder}}))) {
      ++shown[id];
      for (const auto& sub : ids_in(d.must("subtasks", {{"parentId", id}}))) ++shown[sub];
    }
  }
  std::vector<std::string> out;
  for (const auto& id : d.rows("SELECT id FROM tasks WHERE deleted_at IS NULL")) {
    const int n = shown.contains(id) ? shown[id] : 0;
    if (n != 1)
      out.push_back(id + ": listed " + std::to_string(n) + " times, stored as " + d.must("task", {{"id", id}}).dump());
  }
  return out;
}

// Every reference between rows holds and every live task is listed once, everywhere.
void expect_sound(Devices& devices) {
  for (auto& d : devices) {
    EXPECT_EQ(d->foreign_key_faults(), std::vector<std::string>{}) << d->name() << ": PRAGMA foreign_key_check";
    EXPECT_EQ(misplaced_tasks(*d), std::vector<std::string>{}) << d->name();
  }
}

class SyncFlow : public SyncServerTest {};

TEST_F(SyncFlow, EditsOfDifferentFieldsOfOneTaskBothSurvive) {
  Devices d = signed_in_installations(2, "fields");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string id = create_task(a, "Подготовить отчёт");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));
  ASSERT_EQ(task_of(b, id).value("title", ""), "Подготовить отчёт");

  // Neither has seen the other's edit when it makes its own.
  a.must("task_set_title", {{"id", id}, {"title", "Подготовить квартальный отчёт"}});
  b.must("task_set_importance", {{"id", id}, {"importance", 3}});
  b.must("task_set_description", {{"id", id}, {"description", "Цифры взять у бухгалтерии"}});
  ASSERT_TRUE(sync_in_order({&a, &b, &a, &b}));

  for (Installation* x : {&a, &b}) {
    SCOPED_TRACE(x->name());
    json task = task_of(*x, id);
    EXPECT_EQ(task.value("title", ""), "Подготовить квартальный отчёт") << task.dump();
    EXPECT_EQ(task.value("importance", -1), 3) << task.dump();
    EXPECT_EQ(task["description"], "Цифры взять у бухгалтерии") << task.dump();
    EXPECT_EQ(x->pending(), 0);
  }
  EXPECT_EQ(task_of(a, id), task_of(b, id));
  expect_sound(d);
}

// Which of the two edits of one field reaches the server first.
struct OrderCase {
  const char* name;
  bool later_edit_pushed_first;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class LaterEditWins : public SyncServerTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(LaterEditWins, WhicheverPushArrivesFirst) {
  Devices d = signed_in_installations(2, "later");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string id = create_task(a, "Позвонить");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));

  a.must("task_set_title", {{"id", id}, {"title", "Позвонить маме"}});
  a.must("task_set_importance", {{"id", id}, {"importance", 1}});
  // A clearly later wall-clock moment for B's edits of the same two fields.
  std::this_thread::sleep_for(20ms);
  b.must("task_set_title", {{"id", id}, {"title", "Позвонить папе"}});
  b.must("task_set_importance", {{"id", id}, {"importance", 4}});

  if (GetParam().later_edit_pushed_first) {
    ASSERT_TRUE(sync_in_order({&b, &a, &b}));
  } else {
    ASSERT_TRUE(sync_in_order({&a, &b, &a}));
  }
  for (Installation* x : {&a, &b}) {
    SCOPED_TRACE(x->name());
    json task = task_of(*x, id);
    EXPECT_EQ(task.value("title", ""), "Позвонить папе") << task.dump();
    EXPECT_EQ(task.value("importance", -1), 4) << task.dump();
    EXPECT_EQ(x->pending(), 0);
  }
  expect_sound(d);
}

INSTANTIATE_TEST_SUITE_P(Order, LaterEditWins,
                         ::testing::Values(OrderCase{"LaterEditPushedFirst", true},
                                           OrderCase{"EarlierEditPushedFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The installation's own client, but the first request of `method` to the records route
// is answered as a server that is busy for a second answers it.
class BusyOnce final : public vindrel_core::transport::HttpTransport {
 public:
  BusyOnce(vindrel_core::transport::TransportHandle inner, std::string method)
      : inner_(std::move(inner)), method_(std::move(method)) {}
  vindrel_core::transport::TransportResult<vindrel_core::transport::HttpResponse> request(
      vindrel_core::transport::HttpRequest request) override {
    if (!busy_sent_ && request.method == method_ && request.url.find("/v1/sync/records") != std::string::npos) {
      busy_sent_ = true;
      const std::string body = R"({"error":"server_busy"})";
      return vindrel_core::transport::HttpResponse{503, 1, std::vector<std::uint8_t>(body.begin(), body.end())};
    }
    return inner_->request(std::move(request));
  }
  bool busy_sent() const { return busy_sent_; }

 private:
  vindrel_core::transport::TransportHandle inner_;
  std::string method_;
  bool busy_sent_ = false;
};

// One 503 with Retry-After, on the feed or on the push, is waited out within the round:
// the round succeeds and what was pushed reaches the other installation.
TEST_F(SyncFlow, ARoundWaitsOutABusyAnswerOnTheFeedAndThePush) {
  Devices d = signed_in_installations(2, "busy");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  auto own = a.core().transport_handle();
  ASSERT_TRUE(own);
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const std::string id = create_task(a, std::string("Через занятый сервер ") + method);
    ASSERT_FALSE(id.empty());
    auto busy = std::make_shared<BusyOnce>(*own, method);
    a.core().install_transport(busy);
    const auto started = std::chrono::steady_clock::now();
    json report = a.sync();
    EXPECT_TRUE(report.is_object()) << report.dump();
    EXPECT_TRUE(busy->busy_sent());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 990ms) << "the round did not wait what the server said";
    EXPECT_EQ(a.pending(), 0);
    ASSERT_TRUE(b.sync().is_object());
    EXPECT_EQ(task_of(b, id).value("title", ""), std::string("Через занятый сервер ") + method);
  }
}

TEST_F(SyncFlow, DeletionsAndUndoneCreationsReachTheOtherInstallation) {
  Devices d = signed_in_installations(2, "deletes");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string doomed = create_task(a, "Удалить меня");
  const std::string kept = create_task(a, "Оставить");
  ASSERT_FALSE(doomed.empty());
  ASSERT_FALSE(kept.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));
  ASSERT_TRUE(contains(ids_in(b.must("tasks_in_folder", {{"folderId", nullptr}})), doomed));

  // A soft delete travels as an edit of the row.
  a.must("task_delete", {{"id", doomed}});
  // A creation that reached the server and is then undone leaves a tombstone.
  const std::string undone = create_task(a, "Передумал");
  ASSERT_FALSE(undone.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));
  ASSERT_TRUE(contains(ids_in(b.must("tasks_in_folder", {{"folderId", nullptr}})), undone));
  json undo = a.must("undo");
  ASSERT_TRUE(undo.is_string()) << undo.dump();
  ASSERT_EQ(a.count("SELECT COUNT(*) FROM tasks WHERE id = ?1", {undone}), 0) << "the undo did not remove the row";
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM sync_tombstones WHERE tbl = 'tasks' AND pk = ?1", {undone}), 1);
  ASSERT_TRUE(sync_in_order({&a, &b, &a}));

  for (Installation* x : {&a, &b}) {
    SCOPED_TRACE(x->name());
    const auto inbox = ids_in(x->must("tasks_in_folder", {{"folderId", nullptr}}));
    EXPECT_EQ(inbox, std::vector<std::string>{kept});
    EXPECT_TRUE(task_of(*x, doomed).is_null());
    EXPECT_TRUE(task_of(*x, undone).is_null());
    EXPECT_EQ(x->count("SELECT COUNT(*) FROM tasks WHERE id = ?1", {undone}), 0);
    EXPECT_EQ(x->count("SELECT COUNT(*) FROM tasks WHERE id = ?1 AND deleted_at IS NOT NULL", {doomed}), 1);
    EXPECT_EQ(x->count("SELECT COUNT(*) FROM sync_tombstones"), 0);
    EXPECT_EQ(x->pending(), 0);
  }
  expect_sound(d);
}

// Which reaches the server first: the deletion of the undone creation, or the edit.
struct UndoCase {
  const char* name;
  bool deletion_pushed_first;
  friend void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }
};

class EditOutlivesUndoneCreation : public SyncServerTest, public ::testing::WithParamInterface<UndoCase> {};

// A deletion refused for a stale base is given up, and a live record over a deleted one
// brings it back: either way the edited task ends up on both installations.
TEST_P(EditOutlivesUndoneCreation, WhicheverArrivesFirst) {
  Devices d = signed_in_installations(2, "undo-edit");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string id = create_task(a, "Черновик");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));

  ASSERT_TRUE(a.must("undo").is_string());
  ASSERT_EQ(a.count("SELECT COUNT(*) FROM tasks WHERE id = ?1", {id}), 0);
  b.must("task_set_title", {{"id", id}, {"title", "Черновик, который нужен"}});
  if (GetParam().deletion_pushed_first) {
    ASSERT_TRUE(sync_in_order({&a, &b}));
  } else {
    ASSERT_TRUE(sync_in_order({&b, &a}));
  }
  ASSERT_TRUE(converge(d));

  for (Installation* x : {&a, &b}) {
    SCOPED_TRACE(x->name());
    json task = task_of(*x, id);
    EXPECT_EQ(task.value("title", ""), "Черновик, который нужен") << task.dump();
    EXPECT_EQ(x->count("SELECT COUNT(*) FROM sync_tombstones"), 0);
  }
  EXPECT_EQ(task_of(a, id), task_of(b, id));
  expect_sound(d);
}

INSTANTIATE_TEST_SUITE_P(Order, EditOutlivesUndoneCreation,
                         ::testing::Values(UndoCase{"DeletionPushedFirst", true}, UndoCase{"EditPushedFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the move into the folder is made after its deletion on the other side, by
// the wall clock, or before it.
struct FolderCase {
  const char* name;
  bool move_after_delete;
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class MoveIntoDeletedFolder : public SyncServerTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(MoveIntoDeletedFolder, TaskStaysVisibleAndNothingIsOrphaned) {
  Devices d = signed_in_installations(2, "folder");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string folder = create_folder(a, "Проекты");
  const std::string task = create_task(a, "Эскиз логотипа");
  ASSERT_FALSE(folder.empty());
  ASSERT_FALSE(task.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));

  auto delete_folder = [&] { a.must("folder_delete", {{"id", folder}}); };
  auto move_task = [&] {
    b.must("task_move", {{"id", task}, {"folderId", folder}, {"parentId", nullptr}, {"position", kLast}});
  };
  if (GetParam().move_after_delete) {
    delete_folder();
    std::this_thread::sleep_for(20ms);
    move_task();
  } else {
    move_task();
    std::this_thread::sleep_for(20ms);
    delete_folder();
  }
  ASSERT_TRUE(converge(d));

  for (Installation* x : {&a, &b}) {
    SCOPED_TRACE(x->name());
    const auto folders = ids_in(x->must("folders"));
    const auto inbox = ids_in(x->must("tasks_in_folder", {{"folderId", nullptr}}));
    const auto in_folder = ids_in(x->must("tasks_in_folder", {{"folderId", folder}}));
    const bool visible = contains(inbox, task) || (contains(folders, folder) && contains(in_folder, task));
    EXPECT_TRUE(visible) << "task " << task << " is in no list; stored as " << task_of(*x, task).dump() << "; folders "
                         << x->must("folders").dump();
  }
  EXPECT_EQ(a.must("folders"), b.must("folders"));
  EXPECT_EQ(task_of(a, task), task_of(b, task));
  expect_sound(d);
}

INSTANTIATE_TEST_SUITE_P(Order, MoveIntoDeletedFolder,
                         ::testing::Values(FolderCase{"MovedAfterTheDelete", true},
                                           FolderCase{"MovedBeforeTheDelete", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder, or a task, whose creation is undone on one installation after the other put
// a task in it (and, in some cases, deleted that task again): the deletion reaches the
// task's side and the task reaches the deleting side, in either order. A live task must
// stay listed once, and no reference, a deleted task's included, may point at a row gone
// for good.
struct UndoneHomeCase {
  const char* name;
  bool home_is_task;  // the task is a subtask of it; else the task is in the folder
  bool deletion_pushed_first;
  bool task_deleted;
  friend void PrintTo(const UndoneHomeCase& c, std::ostream* os) { *os << c.name; }
};

class TaskInUndoneHome : public SyncServerTest, public ::testing::WithParamInterface<UndoneHomeCase> {};

TEST_P(TaskInUndoneHome, NoReferenceDangles) {
  const UndoneHomeCase c = GetParam();
  Devices d = signed_in_installations(2, "undo-home");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string home = c.home_is_task ? create_task(a, "Родительская") : create_folder(a, "Временная");
  ASSERT_FALSE(home.empty());
  ASSERT_TRUE(sync_in_order({&a, &b}));

  json input = new_task_input("Задача внутри");
  input[c.home_is_task ? "parentId" : "folderId"] = home;
  json created = b.must("task_create", {{"task", input}});
  ASSERT_TRUE(created.is_object());
  const std::string task = created.value("id", "");
  if (c.task_deleted) b.must("task_delete", {{"id", task}});
  ASSERT_TRUE(a.must("undo").is_string());
  ASSERT_EQ(a.count(c.home_is_task ? "SELECT COUNT(*) FROM tasks WHERE id = ?1"
                                   : "SELECT COUNT(*) FROM folders WHERE id = ?1",
                    {home}),
            0);
  if (c.deletion_pushed_first) {
    ASSERT_TRUE(sync_in_order({&a, &b}));
  } else {
    ASSERT_TRUE(sync_in_order({&b, &a}));
  }
  ASSERT_TRUE(converge(d));

  for (Installation* x : {&a, &b}) {
    EXPECT_EQ(task_of(*x, task).is_null(), c.task_deleted) << x->name();
  }
  EXPECT_EQ(a.must("folders"), b.must("folders"));
  EXPECT_EQ(task_of(a, task), task_of(b, task));
  EXPECT_EQ(task_of(a, home), task_of(b, home));
  expect_sound(d);
}

INSTANTIATE_TEST_SUITE_P(
    Order, TaskInUndoneHome,
    ::testing::Values(UndoneHomeCase{"FolderDeletionPushedFirst", false, true, false},
                      UndoneHomeCase{"FolderTaskPushedFirst", false, false, false},
                      UndoneHomeCase{"FolderDeletionPushedBeforeTheDeletedTask", false, true, true},
                      UndoneHomeCase{"FolderDeletedTaskPushedFirst", false, false, true},
                      UndoneHomeCase{"ParentDeletionPushedFirst", true, true, false},
                      UndoneHomeCase{"ParentSubtaskPushedFirst", true, false, false},
                      UndoneHomeCase{"ParentDeletionPushedBeforeTheDeletedSubtask", true, true, true},
                      UndoneHomeCase{"ParentDeletedSubtaskPushedFirst", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture of seeded random bytes behind a PNG signature: bytes that no honest sealing
// can leave visible and no compression can shrink into something else.
std::string picture_bytes() {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  std::mt19937 rng(20261215);
  for (int i = 0; i < 6000; ++i) bytes.push_back(static_cast<char>(rng() & 0xff));
  return bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SyncFlow, SketchPictureTravelsSealedAndArrivesUnderItsHash) {
  Devices d = signed_in_installations(2, "sketch");
  ASSERT_EQ(d.size(), 2u);
  Installation& a = *d[0];
  Installation& b = *d[1];
  const std::string picture = picture_bytes();
  const std::string hash = hex(sha256(picture));
  json sketch = a.must("sketch_create", {{"name", "Схема кухни"}});
  ASSERT_TRUE(sketch.is_object());
  const std::string sketch_id = sketch.value("id", "");
  const std::string data_url = "data:image/png;base64," + b64(picture);
  ASSERT_TRUE(
      succeeded(a.ask("sketch_file_put", {{"sketchId", sketch_id}, {"fileId", "pic-1"}, {"dataUrl", data_url}})));
  ASSERT_TRUE(fs::exists(a.sketch_files() / (hash + ".png")));

  json sent = a.sync();
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent.value("filesUploaded", -1), 1) << sent.dump();

  // Nothing the server keeps shows the picture, whole or in part, raw or as base64,
  // nor its hash (the file id must not give it away either), nor the sketch's name.
  const std::vector<std::string> probes = {picture.substr(1000, 48), picture.substr(4000, 48),
                                           b64(picture).substr(400, 64), hash, "Схема кухни"};
  const auto stored = server_stored_values(server_database());
  ASSERT_FALSE(stored.empty());
  for (const auto& value : stored) {
    for (const auto& probe : probes) {
      EXPECT_EQ(value.find(probe), std::string::npos) << "the server stores readable picture data";
    }
  }

  json got = b.sync();
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got.value("filesDownloaded", -1), 1) << got.dump();
  // The one file in B's folder is named by the hash of what it holds, and that is the
  // picture A put.
  std::vector<fs::path> files;
  if (fs::exists(b.sketch_files())) {
    for (const auto& entry : fs::directory_iterator(b.sketch_files())) files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const std::string content = read_file(files[0]);
  EXPECT_EQ(files[0].filename().string(), hex(sha256(content)) + ".png");
  EXPECT_EQ(content, picture);
  json listed = b.must("sketch_files", {{"sketchId", sketch_id}});
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), 1u) << listed.dump().substr(0, 300);
  EXPECT_EQ(listed[0].value("fileId", ""), "pic-1");
  EXPECT_EQ(listed[0].value("dataUrl", ""), data_url);

  // Level now: another round moves no file either way.
  json again = b.sync();
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again.value("filesDownloaded", -1), 0) << again.dump();
  EXPECT_EQ(again.value("filesUploaded", -1), 0) << again.dump();

  // Once no live sketch refers to the picture, the server lets it go.
  const std::string user = a.user_id();
  ASSERT_FALSE(user.empty());
  const std::string files_of_account = "SELECT COUNT(*) FROM files WHERE account_id = ?1";
  EXPECT_EQ(server_count(server_database(), files_of_account, user), 1);
  ASSERT_TRUE(succeeded(a.ask("sketches_delete", {{"ids", {sketch_id}}})));
  ASSERT_TRUE(sync_in_order({&a, &b}));
  EXPECT_EQ(server_count(server_database(), files_of_account, user), 0);
  EXPECT_TRUE(b.must("sketch", {{"id", sketch_id}}).is_null());
  expect_sound(d);
}

// ---- Random interleaved edits on three installations.

struct SeedCase {
  std::uint32_t seed;
  int steps;
  friend void PrintTo(const SeedCase& c, std::ostream* os) { *os << "seed " << c.seed << ", " << c.steps << " steps"; }
};

class RandomEditsConverge : public SyncServerTest, public ::testing::WithParamInterface<SeedCase> {};

// One installation's random edits, each picked from what that installation shows now.
class Editor {
 public:
  explicit Editor(std::uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // One edit: the command's name and whether it was done. A refusal (a folder deleted
  // meanwhile by a pulled record, nothing to undo) is an answer like any other.
  std::pair<std::string, bool> edit(Installation& d, std::vector<std::string>& created) {
    const auto tasks = d.rows("SELECT id FROM tasks WHERE deleted_at IS NULL AND parent_id IS NULL ORDER BY id");
    const auto folders = d.rows("SELECT id FROM folders WHERE deleted_at IS NULL ORDER BY id");
    auto one_of = [&](const std::vector<std::string>& ids) {
      return ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
    };
    auto some_folder = [&]() -> json {
      if (folders.empty() || chance(30)) return nullptr;
      return one_of(folders);
    };
    auto run = [&](const char* command, const json& args) {
      return std::pair{std::string(command), d.ask(command, args).ok};
    };
    int kind = pick(100);
    // Edits of a task need one, a folder's deletion needs a folder: make one instead.
    const bool needs_task = (kind >= 18 && kind < 72) || (kind >= 87 && kind < 94);
    if (tasks.empty() && needs_task) kind = 0;
    if (folders.empty() && kind >= 80 && kind < 87) kind = 72;
    if (kind < 18) {
      CommandAnswer a =
          d.ask("task_create", {{"task", new_task_input("Задача " + std::to_string(++serial_), some_folder())}});
      if (a.ok) created.push_back(a.value.value("id", ""));
      return {"task_create", a.ok};
    }
    if (kind < 30)
      return run("task_set_title", {{"id", one_of(tasks)}, {"title", "Название " + std::to_string(++serial_)}});
    if (kind < 40) return run("task_set_importance", {{"id", one_of(tasks)}, {"importance", pick(5)}});
    if (kind < 50) {
      static const char* kStatuses[] = {"open", "doing", "done"};
      return run("task_set_status", {{"id", one_of(tasks)}, {"status", kStatuses[pick(3)]}});
    }
    if (kind < 60) return run("task_set_schedule", {{"id", one_of(tasks)}, {"schedule", some_schedule()}});
    if (kind < 72) {
      // Every third move makes a task (a subtask too) the subtask of a top-level one,
      // which two installations may do crosswise; the others move to a folder's top.
      const auto all = d.rows("SELECT id FROM tasks WHERE deleted_at IS NULL ORDER BY id");
      if (chance(33)) {
        return run("task_move",
                   {{"id", one_of(all)}, {"folderId", nullptr}, {"parentId", one_of(tasks)}, {"position", kLast}});
      }
      return run("task_move",
                 {{"id", one_of(all)}, {"folderId", some_folder()}, {"parentId", nullptr}, {"position", kLast}});
    }
    if (kind < 80) {
      return run("folder_create",
                 {{"name", "Папка " + std::to_string(++serial_)}, {"parentId", nullptr}, {"position", kLast}});
    }
    if (kind < 87) return run("folder_delete", {{"id", one_of(folders)}});
    if (kind < 94) return run("task_delete", {{"id", one_of(tasks)}});
    return run("undo", json::object());
  }

 private:
  json some_schedule() {
    const std::int64_t start = kMarch1 + static_cast<std::int64_t>(pick(30 * 24)) * 3'600'000;
    switch (pick(5)) {
      case 0:
        return {{"kind", "none"}};
      case 1:
        return {{"kind", "deadline"}, {"end_at", start}};
      case 2:
        return {{"kind", "interval"}, {"start_at", start}, {"end_at", start + (1 + pick(8)) * 1'800'000}};
      case 3:
        return {{"kind", "allDayDeadline"}, {"end_date", "2026-03-1" + std::to_string(pick(10))}};
      default: {
        const int day = 10 + pick(10);
        return {{"kind", "allDay"},
                {"start_date", "2026-03-" + std::to_string(day)},
                {"end_date", "2026-03-" + std::to_string(day + pick(3))}};
      }
    }
  }

  std::mt19937 rng_;
  int serial_ = 0;
};

// The list queries of the pages whose answers must be the same everywhere, each with a
// label for failure messages. Folder ids are those any installation has listed.
std::vector<std::pair<std::string, std::pair<std::string, json>>> list_queries(const std::set<std::string>& folders,
                                                                               const std::set<std::string>& tasks) {
  std::vector<std::pair<std::string, std::pair<std::string, json>>> out;
  auto add = [&](const std::string& command, const json& args) {
    out.push_back({command + " " + args.dump(), {command, args}});
  };
  add("folders", json::object());
  std::vector<json> folder_ids = {nullptr};
  folder_ids.insert(folder_ids.end(), folders.begin(), folders.end());
  for (const json& folder : folder_ids) {
    add("tasks_in_folder", {{"folderId", folder}});
    add("folder_open_task_count", {{"folderId", folder}});
    for (const char* sort : {"manual", "importance", "due", "title", "created"}) {
      add("folder_tasks", {{"folderId", folder}, {"sort", sort}, {"descending", false}, {"timezone", kZone}});
    }
  }
  for (const json& view : {json(nullptr), json("timeline"), json("calendar"), json("tasks")}) {
    add("window_items", {{"fromMs", kWindowFrom}, {"toMs", kWindowTo}, {"timezone", kZone}, {"view", view}});
  }
  add("occurrences_in_window", {{"fromMs", kWindowFrom}, {"toMs", kWindowTo}});
  add("overdue_deadlines", {{"beforeMs", kWindowTo}, {"timezone", kZone}});
  for (const auto& id : tasks) {
    add("task", {{"id", id}});
    add("subtasks", {{"parentId", id}});
  }
  return out;
}

TEST_P(RandomEditsConverge, EveryListAnswersTheSameOnEveryInstallation) {
  const SeedCase c = GetParam();
  std::cout << "[ seed     ] " << c.seed << " (" << c.steps << " steps)\n";
  RecordProperty("seed", static_cast<int>(c.seed));
  Devices d = signed_in_installations(3, "random");
  ASSERT_EQ(d.size(), 3u);

  Editor editor(c.seed);
  std::vector<std::string> created;
  std::map<std::string, std::pair<int, int>> tally;  // command: done, refused
  int rounds = 0;
  for (int step = 0; step < c.steps; ++step) {
    Installation& who = *d[static_cast<std::size_t>(editor.pick(3))];
    const auto [command, done] = editor.edit(who, created);
    ++(done ? tally[command].first : tally[command].second);
    // Rounds fall between the edits at random, on any installation.
    if (editor.chance(30)) {
      Installation& syncing = *d[static_cast<std::size_t>(editor.pick(3))];
      ASSERT_FALSE(syncing.sync().is_null()) << "step " << step;
      ++rounds;
    }
  }
  std::string summary;
  for (const auto& [name, n] : tally) {
    summary +=
        " " + name + "×" + std::to_string(n.first) + (n.second ? "(+" + std::to_string(n.second) + " refused)" : "");
  }
  std::cout << "[ edits    ]" << summary << "; " << rounds << " rounds between them\n";
  ASSERT_TRUE(converge(d));
  // A device signed in only now starts from the whole feed, deletions included.
  auto late = joining_installation("D");
  ASSERT_TRUE(late);
  d.push_back(std::move(late));
  ASSERT_TRUE(converge(d));

  std::set<std::string> folders;
  for (auto& x : d) {
    for (const auto& id : x->rows("SELECT id FROM folders")) folders.insert(id);
  }
  std::set<std::string> tasks(created.begin(), created.end());
  int compared = 0;
  for (const auto& [label, query] : list_queries(folders, tasks)) {
    const CommandAnswer first = d[0]->ask(query.first, query.second);
    EXPECT_TRUE(succeeded(first)) << label;
    for (std::size_t i = 1; i < d.size(); ++i) {
      EXPECT_EQ(d[i]->ask(query.first, query.second).line, first.line) << label << ": " << d[i]->name() << " vs A";
    }
    ++compared;
  }
  std::cout << "[ compared ] " << compared << " queries over " << folders.size() << " folders and " << tasks.size()
            << " tasks\n";
  // Not an empty comparison: some tasks were made and some survive.
  EXPECT_GT(tasks.size(), 0u);
  EXPECT_GT(d[0]->count("SELECT COUNT(*) FROM tasks WHERE deleted_at IS NULL"), 0);
  expect_sound(d);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEditsConverge,
                         ::testing::Values(SeedCase{1, 120}, SeedCase{5, 200}, SeedCase{42, 120},
                                           SeedCase{20261215, 120}),
                         [](const auto& info) { return "Seed" + std::to_string(info.param.seed); });

}  // namespace
}  // namespace plavo_sync::testing
