/*
 * Runs the file step of a sync round against a scripted network and a real folder, then checks the
 * requests sent, the files on disk, the sync_files rows, the report counters and the change
 * notices. A typical test puts rows and files in place, scripts the answers in the order the step
 * will ask for them, calls run() and compares what is left. The parameterised suites send tables
 * of server answers down that same path. The last section calls the request, upload, name, reply
 * and link functions directly, without a whole step.
 */
#include "sync/files.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_testing.hpp"
#include "account/answers.hpp"
#include "account/session.hpp"
#include "sketches/sketches.hpp"
#include "storage/crypto.hpp"
#include "storage/events.hpp"
#include "storage/storage_testing.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

namespace fs = std::filesystem;
using account::testing::bytes_of;
using account::testing::kServer;
using account::testing::ScriptedTransport;
using account::testing::SentRequest;
using account::testing::SwitchableStore;
using account::testing::text_of;

// The PUT of an upload and the GET of a download both go to this address, so the method alone
// tells them apart in the script. The two links below spell the address out again; changing it in
// one place would leave requests without their scripted answer.
constexpr std::string_view kStoreUrl = "https://store.example.test/o/0001";
constexpr std::string_view kUploadLink =
    R"({"status":"upload","link":{"method":"PUT","url":"https://store.example.test/o/0001"}})";
constexpr std::string_view kFetchLink = R"({"method":"GET","url":"https://store.example.test/o/0001"})";
// The text expected for each refused link, whether it came with an upload, with a download or
// straight into send_file_request. It is compared letter for letter.
constexpr std::string_view kUnsafe = "сервер прислал ссылку, по которой нельзя безопасно обратиться";

// The 32-byte digest becomes 64 lower-case hex characters, the form file_name_hash accepts. The
// bytes of the literal are what is hashed, so one word used throughout a test yields the same file
// name, file id and sync_files row.
std::string sha256_hex(std::string_view content) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return crypto::hex_lower(digest);
}

// The pictures in these tests are plain words, since the step goes by name and hash. The extension
// is fixed, so comparing two of these names is the same as comparing their hashes.
std::string name_of(std::string_view content) { return sha256_hex(content) + ".png"; }

// The requests of the file step, named by what they are for.
enum class Target { Upload, Store, Complete, Link, Fetch, Delete };
// What the file store's GET gives back: the picture sealed as it should be, another
// picture sealed under the same id, the picture sealed under another id, or `body`.
enum class Sealed { No, Right, OtherContent, OtherId };

// With the defaults a case can be as short as a target and a status. A `sealed` other than No
// replaces `body` when the answer is scripted: the static tables are built before any fixture
// exists, so they cannot hold bytes sealed with its keys and only say which kind is wanted.
struct Answer {
  Target target;
  std::uint16_t status;
  std::string body = {};
  Sealed sealed = Sealed::No;
};

// A signed-in Core with a sketch-files folder, a round's context and one live sketch.
class FileSync : public ::testing::Test {
 protected:
  vindrel_core::testing::CoreFixture fx{vindrel_core::testing::CoreFixture::Where::Folder};
  // Shared with the core, as is the transport below, so the test keeps a handle on the very object
  // the core uses and can script it or read what was sent after it is installed.
  std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>();
  std::shared_ptr<ScriptedTransport> net = std::make_shared<ScriptedTransport>();
  SyncContext ctx;
  SyncReport report;
  // The sketch that reference() attaches its rows to. A test may assign another id here to send
  // later rows to a different sketch.
  std::string sketch;

  // The checks here are EXPECT, not ASSERT, because a fatal assertion returns from its function
  // and cannot be used in a constructor. That is also why `sketch` falls back to an empty id when
  // the sketch could not be made.
  FileSync() {
    fx.core->install_secret_store(store);
    fx.core->install_transport(net);
    {
      // The inner braces give the account lock back before the context and the sketch are made on
      // the same core.
      auto locked = account::lock_account(*fx.core);
      EXPECT_TRUE(account::save_session(*fx.core, locked.cache(), account::testing::sample_session()));
      // Valid for 15 * 60'000 = 900'000 ms, a quarter of an hour, so requests go out with
      // "access-1" and no refresh comes first. Tests compare the bearer with this exact text.
      account::cache_access_token(locked.cache(), "access-1", db::now_ms() + 15 * 60'000);
    }
    ctx = testing::make_context(*fx.core);
    auto made = sketches::create_sketch(*fx.core, std::string("Схема"));
    EXPECT_TRUE(made);
    sketch = made ? made->id : std::string();
    // Drops whatever the set-up announced, so that tests can compare the notices with exactly what
    // the step raised.
    fx.notices.clear();
  }

  db::Core& core() { return *fx.core; }
  fs::path folder() const { return fx.core->sketch_files_dir(); }
  // The id depends on the context as well as the hash, so the scripted addresses match only while
  // the step runs with this same `ctx`.
  std::string id_of(std::string_view content) const { return file_id_for(ctx, sha256_hex(content)); }

  // A live picture row of the sketch holding `path` as it came from a synced row.
  void reference(std::string_view path, std::string_view row_id = {}) {
    // A fresh id for each call lets one path be referenced by several rows. The id also fills the
    // file_id column, and the values are spliced into the SQL as text, so `path` must not contain
    // a single quote.
    const std::string id = row_id.empty() ? db::new_id() : std::string(row_id);
    testing::exec(core(),
                  "INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) "
                  "VALUES ('" +
                      id + "', '" + sketch + "', '" + id + "', '', '" + std::string(path) + "', 'image/png', 1, 1)");
  }
  void reference_content(std::string_view content) { reference("sketch-files/" + name_of(content)); }
  // The picture in the folder under its stored name.
  void put_local(std::string_view content) {
    fs::create_directories(folder());
    // The stream is a temporary that is closed at the end of the statement, so the bytes are on
    // disk before the step reads them. Binary mode keeps them as they are, which the hash in the
    // name depends on.
    std::ofstream(folder() / name_of(content), std::ios::binary) << content;
  }
  // Leaves the row an earlier round would have left after an upload or a download: the server is
  // taken to hold this picture under its usual id.
  void known(std::string_view content) {
    testing::exec(core(), "INSERT INTO sync_files (hash, file_id) VALUES ('" + sha256_hex(content) + "', '" +
                              id_of(content) + "')");
  }
  // None when there is no row, so one call answers both whether the picture is recorded and under
  // which id.
  std::optional<std::string> known_id(std::string_view content) {
    return testing::read_text(core(), "SELECT file_id FROM sync_files WHERE hash = ?1", {sha256_hex(content)});
  }
  // The file id is part of the seal: bytes sealed here for one id do not open under another, which
  // the OtherId answer relies on.
  std::string sealed(std::string_view content, std::string_view file_id) {
    auto bytes = testing::must(crypto::seal(ctx.data_key, ctx.key_id, ctx.user_id, file_id, bytes_of(content)), "seal");
    return text_of(bytes);
  }

  std::string server(std::string_view path) const { return std::string(kServer) + std::string(path); }
  // Scripts one answer for the picture `content`.
  void expect(std::string_view content, const Answer& answer) {
    // The address is built from the id of `content` whatever `sealed` says. OtherContent therefore
    // opens under the right id and is left for the hash check to catch, while OtherId already
    // fails at opening.
    const std::string id = id_of(content);
    std::string body = answer.body;
    if (answer.sealed == Sealed::Right) body = sealed(content, id);
    if (answer.sealed == Sealed::OtherContent) body = sealed("другая картинка", id);
    if (answer.sealed == Sealed::OtherId) body = sealed(content, id_of("другая картинка"));
    switch (answer.target) {
      case Target::Upload:
        net->expect("POST", server("/v1/files/" + id + "/upload"), answer.status, body);
        break;
      case Target::Store:
        net->expect("PUT", std::string(kStoreUrl), answer.status, body);
        break;
      case Target::Complete:
        net->expect("POST", server("/v1/files/" + id + "/complete"), answer.status, body);
        break;
      case Target::Link:
        net->expect("GET", server("/v1/files/" + id), answer.status, body);
        break;
      case Target::Fetch:
        net->expect("GET", std::string(kStoreUrl), answer.status, body);
        break;
      case Target::Delete:
        net->expect("DELETE", server("/v1/files/" + id), answer.status, body);
        break;
    }
  }
  // The list reads in the order the step makes the requests, for example link and then fetch, or
  // upload, store and complete.
  void expect(std::string_view content, const std::vector<Answer>& answers) {
    for (const auto& answer : answers) expect(content, answer);
  }

  // An error of the step as a whole fails the test here, while the failure of one picture comes
  // back in `deferred`. Tests that want the step itself to fail call reconcile_files directly. The
  // check for unused answers catches a step that stopped too early, and after an error an empty
  // FileStep lets the remaining expectations still run.
  FileStep run() {
    auto step = reconcile_files(core(), ctx, report);
    EXPECT_TRUE(step) << step.error().debug();
    EXPECT_EQ(net->unused(), 0u) << "scripted requests never sent";
    return step ? std::move(*step) : FileStep{};
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    // directory_iterator throws on a path that does not exist, so a folder not made yet counts as
    // empty. The names are sorted afterwards because the iteration order is unspecified.
    if (!fs::exists(folder())) return out;
    for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A fatal assertion here leaves only this helper. It keeps the missing error from being
// dereferenced, and the calling test goes on with its other checks.
void expect_deferred(const FileStep& step, std::string_view text) {
  ASSERT_TRUE(step.deferred) << "expected the deferred error " << text;
  EXPECT_EQ(step.deferred->text(), text) << step.deferred->debug();
}

// ---- Nothing to do.

TEST_F(FileSync, NothingReferencedAndNothingKnownSendsNothing) {
  const FileStep step = run();
  EXPECT_FALSE(step.deferred);
  EXPECT_TRUE(net->sent().empty());
  EXPECT_EQ(report, SyncReport{});
  EXPECT_TRUE(fx.notices.empty());
}

// Each of the three lines of set-up rules out one action: without the row in sync_files the
// picture would be uploaded, without the local file downloaded, and without the reference deleted
// from the server.
TEST_F(FileSync, PictureHereAndOnTheServerSendsNothing) {
  reference_content("картинка");
  put_local("картинка");
  known("картинка");
  const FileStep step = run();
  EXPECT_FALSE(step.deferred);
  EXPECT_TRUE(net->sent().empty());
  EXPECT_EQ(report, SyncReport{});
}

TEST_F(FileSync, DeletedRowsAndRowsOfDeletedSketchesAreNotReferenced) {
  reference_content("первая");
  put_local("первая");
  // Touches every row of the table, so it has to come before the second picture is referenced; at
  // this point only the first one is there.
  testing::exec(core(), "UPDATE sketch_files SET deleted_at = 5");
  sketch = testing::must(sketches::create_sketch(core(), std::string("Другая")), "second sketch").id;
  reference_content("вторая");
  put_local("вторая");
  // The second picture's own row stays live and only its sketch is deleted, which must be enough
  // to drop the reference. Both files are in the folder, so a picture wrongly counted would show
  // up as an upload request.
  testing::exec(core(), "UPDATE sketches SET deleted_at = 5 WHERE id = '" + sketch + "'");
  EXPECT_FALSE(run().deferred);
  EXPECT_TRUE(net->sent().empty());
}

// This fixture has no sketch-files folder. Nothing refers to the row put into sync_files, so a
// step that went ahead would ask the server to delete it; the row must survive and no request may
// go out.
TEST(FileSyncWithoutFolder, DoesNothing) {
  testing::SyncFixture f;
  ASSERT_TRUE(f.core->sketch_files_dir().empty());
  auto net = std::make_shared<ScriptedTransport>();
  f.core->install_transport(net);
  testing::exec(*f.core, "INSERT INTO sync_files (hash, file_id) VALUES ('" + sha256_hex("старая") + "', 'f1')");
  SyncReport report;
  auto step = reconcile_files(*f.core, f.ctx, report);
  ASSERT_TRUE(step) << step.error().debug();
  EXPECT_FALSE(step->deferred);
  EXPECT_TRUE(net->sent().empty());
  EXPECT_EQ(testing::count_rows(*f.core, "sync_files"), 1);
}

// ---- Uploads.

TEST_F(FileSync, UploadSealsAnnouncesPutsWithoutTokenAndCompletes) {
  reference_content("картинка");
  put_local("картинка");
  expect("картинка", {{Target::Upload, 200, std::string(kUploadLink)}, {Target::Store, 200}, {Target::Complete, 204}});
  const FileStep step = run();
  EXPECT_FALSE(step.deferred);

  const auto sent = net->sent();
  ASSERT_EQ(sent.size(), 3u);
  // The PUT carries the sealed picture as it is, and no access token.
  EXPECT_FALSE(sent[1].bearer);
  ASSERT_TRUE(sent[1].body);
  // Opening what was sent, under this picture's id, proves both that the content is whole and that
  // it is sealed for the right file.
  auto opened = crypto::open_sealed(ctx.data_key, ctx.key_id, ctx.user_id, id_of("картинка"), bytes_of(*sent[1].body));
  ASSERT_TRUE(opened) << opened.error().debug();
  EXPECT_EQ(text_of(*opened), "картинка");
  // The announcement names the exact length of that blob and the key, in this order.
  EXPECT_EQ(sent[0].bearer, "access-1");
  // The size is that of the sealed blob, not of the plain picture. The JSON is built by hand so
  // that the order of the fields is compared too.
  EXPECT_EQ(sent[0].body, "{\"size\":" + std::to_string(sent[1].body->size()) + ",\"key_id\":\"" +
                              account::testing::base64(ctx.key_id) + "\"}");
  EXPECT_EQ(sent[2].bearer, "access-1");
  EXPECT_FALSE(sent[2].body);

  EXPECT_EQ(known_id("картинка"), id_of("картинка"));
  EXPECT_EQ(report.files_uploaded, 1u);
  EXPECT_TRUE(fx.notices.empty());  // nothing arrived
}

TEST_F(FileSync, PictureTheServerHoldsIsRecordedWithoutStoreOrComplete) {
  reference_content("картинка");
  put_local("картинка");
  // Keys out of order, a null link and an unknown key must not disturb the reading. "exists" ends
  // the upload after this one request, and the picture still counts as uploaded and is recorded.
  expect("картинка", Answer{Target::Upload, 200, R"({"link":null,"status":"exists","extra":[1,2]})"});
  EXPECT_FALSE(run().deferred);
  EXPECT_EQ(net->sent().size(), 1u);
  EXPECT_EQ(known_id("картинка"), id_of("картинка"));
  EXPECT_EQ(report.files_uploaded, 1u);
}

TEST_F(FileSync, AnnouncementRejectedOnceIsSentAgainWithTheSameBody) {
  reference_content("картинка");
  put_local("картинка");
  // The 401 makes the core renew its token and repeat the request. The refresh is sent[1], so the
  // two announcements are sent[0] and sent[2]; they carry the same body and differ in the bearer.
  expect("картинка", Answer{Target::Upload, 401});
  net->expect("POST", server(account::kRefreshPath), 200,
              account::testing::tokens_body("access-2", db::now_ms() + 900'000, "refresh-2"));
  expect("картинка", Answer{Target::Upload, 200, R"(["exists",null])"});
  EXPECT_FALSE(run().deferred);
  const auto sent = net->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, sent[2].body);
  EXPECT_EQ(sent[2].bearer, "access-2");
}

// `answers` does double duty: it scripts the server, and its length is the number of requests the
// test allows. `text` is the exact message expected in the deferred error.
struct UploadFailure {
  const char* name;
  std::vector<Answer> answers;
  std::string text;
};
// Failure messages name the case, not its bytes.
void PrintTo(const UploadFailure& c, std::ostream* os) { *os << c.name; }

// Doubled braces are literal ones for fmt, so a method PUT and a url /o/1 give
// {"status":"upload","link":{"method":"PUT","url":"/o/1"}}. Nothing is escaped, so neither
// argument may contain a quote or a backslash.
std::string link_with(std::string_view method, std::string_view url) {
  return fmt::format(R"({{"status":"upload","link":{{"method":"{}","url":"{}"}}}})", method, url);
}

// Cases with one answer must stop before the store is contacted, StoreRefuses stops after the PUT,
// and the two Complete cases run through all three requests. The method is compared exactly, so a
// lower-case "put" is refused just as POST is.
const UploadFailure kUploadFailures[] = {
    {"LinkNull", {{Target::Upload, 200, R"({"status":"upload","link":null})"}}, "сервер не прислал ссылку на загрузку"},
    {"LinkAbsent", {{Target::Upload, 200, R"({"status":"upload"})"}}, "сервер не прислал ссылку на загрузку"},
    {"MethodLowerCase",
     {{Target::Upload, 200, link_with("put", kStoreUrl)}},
     "сервер прислал ссылку с неизвестным методом"},
    {"MethodPost",
     {{Target::Upload, 200, link_with("POST", kStoreUrl)}},
     "сервер прислал ссылку с неизвестным методом"},
    {"PlainHttp", {{Target::Upload, 200, link_with("PUT", "http://store.example.test/o/1")}}, std::string(kUnsafe)},
    {"RelativeLink", {{Target::Upload, 200, link_with("PUT", "/o/1")}}, std::string(kUnsafe)},
    {"NoHost", {{Target::Upload, 200, link_with("PUT", "https:///o/1")}}, std::string(kUnsafe)},
    {"SpaceInLink", {{Target::Upload, 200, link_with("PUT", "https://store.example.test/o 1")}}, std::string(kUnsafe)},
    {"FileScheme", {{Target::Upload, 200, link_with("PUT", "file:///etc/passwd")}}, std::string(kUnsafe)},
    {"StoreRefuses",
     {{Target::Upload, 200, std::string(kUploadLink)}, {Target::Store, 403}},
     "хранилище файлов не приняло картинку (403)"},
    {"QuotaExceeded",
     {{Target::Upload, 403, R"({"error":"quota_exceeded"})"}},
     "место в облаке закончилось: удалите лишнее или попросите больше"},
    {"BlankAnswer", {{Target::Upload, 200, " \r\n"}}, "сервер прислал пустой ответ"},
    {"RepeatedKey",
     {{Target::Upload, 200, R"({"status":"upload","status":"exists"})"}},
     "сервер прислал ответ, который приложение не понимает: обновите его"},
    {"TextAfterReply",
     {{Target::Upload, 200, R"({"status":"exists"} x)"}},
     "сервер прислал ответ, который приложение не понимает: обновите его"},
    {"CompleteRefused",
     {{Target::Upload, 200, std::string(kUploadLink)},
      {Target::Store, 200},
      {Target::Complete, 409, R"({"error":"upload_missing"})"}},
     "файл не дошёл до хранилища целиком"},
    {"CompleteUnreadable",
     {{Target::Upload, 200, std::string(kUploadLink)}, {Target::Store, 200}, {Target::Complete, 200, "done"}},
     "сервер прислал ответ, который приложение не понимает: обновите его"},
};

// Each case gets a newly built FileSync, so no rows, files or counters carry over from one case to
// the next.
class UploadFails : public FileSync, public ::testing::WithParamInterface<UploadFailure> {};

// A refused upload is reported at the end and the picture is not recorded, so the next
// round tries again; the requests stop where the failure happened.
TEST_P(UploadFails, IsDeferredAndNotRecorded) {
  reference_content("картинка");
  put_local("картинка");
  expect("картинка", GetParam().answers);
  const FileStep step = run();
  expect_deferred(step, GetParam().text);
  // Together with the unused check in run(), this pins the number from both sides: every scripted
  // answer was used and no further request followed the failure.
  EXPECT_EQ(net->sent().size(), GetParam().answers.size());
  EXPECT_FALSE(known_id("картинка"));
  EXPECT_EQ(report.files_uploaded, 0u);
}

// The name of a case becomes part of the test's name, where gtest takes letters, digits and
// underscores and wants each name once. New rows in the tables must keep to that.
INSTANTIATE_TEST_SUITE_P(FileAnswers, UploadFails, ::testing::ValuesIn(kUploadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture over the size limit is not a failure of the round: it raises `too_large` and leaves
// `deferred` empty. It is not recorded either, so nothing claims the server has it.
TEST_F(FileSync, FileTooLargeIsCountedNotReported) {
  reference_content("картинка");
  put_local("картинка");
  expect("картинка", Answer{Target::Upload, 413, R"({"error":"file_too_large"})"});
  EXPECT_FALSE(run().deferred);
  EXPECT_EQ(report.too_large, 1u);
  EXPECT_EQ(report.files_uploaded, 0u);
  EXPECT_FALSE(known_id("картинка"));
}

TEST_F(FileSync, LinkUnderAPictureNameIsNotFollowed) {
  fs::create_directories(folder());
  const fs::path outside = fx.dir->path() / "secret.txt";
  std::ofstream(outside) << "не картинка";
  // The link carries a valid stored name but leads out of the folder. Following it would read the
  // other file, so the step has to stop at the link itself: the error is Io, its text is the path
  // inside the folder, and no request is made.
  fs::create_symlink(outside, folder() / name_of("картинка"));
  reference_content("картинка");
  const FileStep step = run();
  ASSERT_TRUE(step.deferred);
  EXPECT_EQ(step.deferred->kind(), CoreError::Kind::Io);
  EXPECT_EQ(step.deferred->text(), (folder() / name_of("картинка")).string());
  EXPECT_TRUE(net->sent().empty());
}

// ---- Downloads.

TEST_F(FileSync, MissingPictureIsFetchedCheckedWrittenAndAnnounced) {
  // The row has no file behind it, which is what sends the step down the download path: ask the
  // server for a link, then fetch from the store.
  reference_content("картинка");
  expect("картинка", {{Target::Link, 200, std::string(kFetchLink)}, {Target::Fetch, 200, {}, Sealed::Right}});
  const FileStep step = run();
  EXPECT_FALSE(step.deferred);
  const auto sent = net->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bearer, "access-1");
  EXPECT_FALSE(sent[1].bearer);
  EXPECT_EQ(folder_names(), std::vector<std::string>{name_of("картинка")});  // no ".part" left
  EXPECT_EQ(vindrel_core::testing::read_bytes(folder() / name_of("картинка")), "картинка");
  EXPECT_EQ(known_id("картинка"), id_of("картинка"));
  EXPECT_EQ(report.files_downloaded, 1u);
  EXPECT_EQ(fx.notices, (std::vector<std::vector<events::ChangeKind>>{{events::ChangeKind::SketchScenes}}));
}

TEST_F(FileSync, PictureTheServerLacksIsSkippedAndAskedForAgain) {
  reference_content("картинка");
  expect("картинка", Answer{Target::Link, 404, R"({"error":"file_not_found"})"});
  EXPECT_FALSE(run().deferred);
  // Scripted only after the first round. A 404 leaves no row and no file behind, so the second
  // round has to ask again; if it did not, run() would report this answer as unused.
  expect("картинка", Answer{Target::Link, 404, R"({"error":"file_not_found"})"});
  EXPECT_FALSE(run().deferred);
  EXPECT_TRUE(folder_names().empty());
  EXPECT_FALSE(known_id("картинка"));
  EXPECT_EQ(report, SyncReport{});
  EXPECT_TRUE(fx.notices.empty());
}

struct DownloadFailure {
  const char* name;
  std::vector<Answer> answers;
  std::string text;
};
void PrintTo(const DownloadFailure& c, std::ostream* os) { *os << c.name; }

// The last two cases separate two checks. SealedForAnotherFile holds the right picture under the
// wrong id and fails to open; HashMismatch opens correctly but holds another picture, so only
// comparing its hash with the name reveals it.
const DownloadFailure kDownloadFailures[] = {
    {"ServerError", {{Target::Link, 500}}, "ошибка на сервере: попробуйте позже"},
    {"BlankLink", {{Target::Link, 200, "\t\n"}}, "сервер прислал пустой ответ"},
    {"LinkWithoutUrl",
     {{Target::Link, 200, R"({"method":"GET"})"}},
     "сервер прислал ответ, который приложение не понимает: обновите его"},
    {"TextAfterLink",
     {{Target::Link, 200, std::string(kFetchLink) + "]"}},
     "сервер прислал ответ, который приложение не понимает: обновите его"},
    {"PlainHttpLink", {{Target::Link, 200, R"(["GET","http://store.example.test/o/0001"])"}}, std::string(kUnsafe)},
    {"StoreRefuses",
     {{Target::Link, 200, std::string(kFetchLink)}, {Target::Fetch, 403}},
     "хранилище файлов не отдало картинку (403)"},
    {"SealedForAnotherFile",
     {{Target::Link, 200, std::string(kFetchLink)}, {Target::Fetch, 200, {}, Sealed::OtherId}},
     "запись с сервера повреждена или подменена"},
    {"HashMismatch",
     {{Target::Link, 200, std::string(kFetchLink)}, {Target::Fetch, 200, {}, Sealed::OtherContent}},
     "картинка с сервера не сходится со своим хэшем"},
};

class DownloadFails : public FileSync, public ::testing::WithParamInterface<DownloadFailure> {};

// Nothing reaches the folder, not even a ".part", and nothing is recorded or announced.
TEST_P(DownloadFails, WritesNothingAndIsDeferred) {
  reference_content("картинка");
  expect("картинка", GetParam().answers);
  const FileStep step = run();
  expect_deferred(step, GetParam().text);
  EXPECT_EQ(net->sent().size(), GetParam().answers.size());
  EXPECT_TRUE(folder_names().empty());
  EXPECT_FALSE(known_id("картинка"));
  EXPECT_EQ(report.files_downloaded, 0u);
  EXPECT_TRUE(fx.notices.empty());
}

INSTANTIATE_TEST_SUITE_P(FileAnswers, DownloadFails, ::testing::ValuesIn(kDownloadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSync, WriteFailureLeavesNoPartAndIsDeferred) {
  reference_content("картинка");
  // A file where the folder should be: the folder cannot be made.
  fs::remove_all(folder());
  // Both requests succeed, so the failure can only come from writing. The plain file in the
  // folder's place must still be there afterwards, which shows that the step did not clear it away
  // to make room.
  std::ofstream(folder()) << "x";
  expect("картинка", {{Target::Link, 200, std::string(kFetchLink)}, {Target::Fetch, 200, {}, Sealed::Right}});
  const FileStep step = run();
  ASSERT_TRUE(step.deferred);
  EXPECT_EQ(step.deferred->kind(), CoreError::Kind::Io);
  EXPECT_TRUE(fs::is_regular_file(folder()));
  EXPECT_FALSE(known_id("картинка"));
  EXPECT_TRUE(fx.notices.empty());
}

// ---- Deletions.

struct DeletionCase {
  const char* name;
  std::uint16_t status;
  // Whether the row of the refused or accepted picture is gone after the step; a row that stays is
  // what makes a later round try the deletion again.
  bool row_removed;
  std::optional<std::string> deferred;
};
void PrintTo(const DeletionCase& c, std::ostream* os) { *os << c.name; }

// A 404 counts as done, because the picture is already gone from the server and keeping the row
// would ask for the same deletion again.
const DeletionCase kDeletionCases[] = {
    {"NoContent", 204, true, std::nullopt},
    {"Ok", 200, true, std::nullopt},
    {"NotFound", 404, true, std::nullopt},
    {"ServerError", 500, false, "ошибка на сервере: попробуйте позже"},
    {"Forbidden", 403, false, "сервер ответил ошибкой 403"},
};

class FileDeletion : public FileSync, public ::testing::WithParamInterface<DeletionCase> {};

// A known picture no live sketch refers to is removed from the server; a refusal keeps
// the row for the next round and does not stop the deletion after it.
TEST_P(FileDeletion, RemovesTheRowOnSuccessOrNotFound) {
  known("старая");
  known("ещё старее");
  // The query has no ORDER BY, so the test reads the order instead of assuming it: the status
  // under test must land on the picture deleted first, or the case would not show that the second
  // deletion still happens. The lambda gives the early return of VC_TRY_ASSIGN a Result to return
  // and releases the lock before run().
  const auto order = testing::must(
      [&]() -> Result<std::vector<std::pair<std::string, std::string>>> {
        auto locked = core().lock();
        VC_TRY_ASSIGN(auto stmt, locked->prepare("SELECT hash, file_id FROM sync_files"));
        return collect_pairs(stmt);
      }(),
      "server list");
  ASSERT_EQ(order.size(), 2u);
  const std::string_view first = order[0].first == sha256_hex("старая") ? "старая" : "ещё старее";
  const std::string_view second = first == "старая" ? "ещё старее" : "старая";
  expect(first, Answer{Target::Delete, GetParam().status});
  expect(second, Answer{Target::Delete, 204});
  const FileStep step = run();
  if (GetParam().deferred) {
    expect_deferred(step, *GetParam().deferred);
  } else {
    EXPECT_FALSE(step.deferred);
  }
  // Only the first row depends on the case. The second is answered with 204 each time and must be
  // gone even after a refusal.
  EXPECT_EQ(known_id(first).has_value(), !GetParam().row_removed);
  EXPECT_FALSE(known_id(second));
}

INSTANTIATE_TEST_SUITE_P(FileStatuses, FileDeletion, ::testing::ValuesIn(kDeletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Which names count.

TEST_F(FileSync, OnePictureNamedTwiceIsSentOnce) {
  reference_content("картинка");
  reference_content("картинка");
  // The part before the last "/" does not count, so this row names the same picture as the two
  // above, and three references lead to a single announcement.
  reference("elsewhere/" + name_of("картинка"));
  put_local("картинка");
  expect("картинка", Answer{Target::Upload, 200, R"({"status":"exists"})"});
  EXPECT_FALSE(run().deferred);
  EXPECT_EQ(net->sent().size(), 1u);
  EXPECT_EQ(report.files_uploaded, 1u);
}

TEST_F(FileSync, PathsThatNameNoStoredPictureAreSkipped) {
  const std::string hash = sha256_hex("картинка");
  std::string upper = hash;
  // The hash holds only digits and the letters a to f, so the char passed to toupper is never
  // negative, which that function does not allow.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  // Each path ends in something that is not a stored name: capital hex, a ".part" suffix, a
  // capital extension, an ordinary file name, "..", or nothing after the slash.
  for (const std::string& path : {"sketch-files/" + upper + ".png", "sketch-files/" + hash + ".png.part",
                                  "sketch-files/" + hash + ".PNG", std::string("../../etc/passwd"),
                                  "sketch-files/" + hash + "/..", std::string("sketch-files/"), std::string("")}) {
    reference(path);
  }
  // The real picture is in the folder, so if one of the near-miss paths were matched loosely, it
  // would be found and announced, and the check for no requests would fail.
  put_local("картинка");
  EXPECT_FALSE(run().deferred);
  EXPECT_TRUE(net->sent().empty());
}

// Only the name after the last "/" is joined to the folder: a row pointing outside it
// never reads the file there; the picture counts as missing from the folder.
TEST_F(FileSync, PathOutsideTheFolderIsNeverRead) {
  std::ofstream(fx.dir->path() / name_of("картинка"), std::ios::binary) << "картинка";
  reference("../" + name_of("картинка"));
  // This request is the evidence: had the step followed "../" to the file, it would have announced
  // an upload instead of asking for a download link.
  expect("картинка", Answer{Target::Link, 404});
  EXPECT_FALSE(run().deferred);
  EXPECT_EQ(report.files_uploaded, 0u);
}

// ---- Failures and the rest of the step.

TEST_F(FileSync, OneFailingPictureDoesNotStopTheOthersNorTheDeletions) {
  for (std::string_view content : {"первая", "вторая"}) {
    reference_content(content);
    put_local(content);
  }
  known("старая");
  // Pictures are handled in the order of their names, which are hashes. Comparing them here finds
  // which one comes first, so that the failure is given to that one and the other has to be
  // handled after it.
  const bool first_is_a = name_of("первая") < name_of("вторая");
  const std::string_view failing = first_is_a ? "первая" : "вторая";
  const std::string_view passing = first_is_a ? "вторая" : "первая";
  expect(failing, Answer{Target::Upload, 500});
  expect(passing, Answer{Target::Upload, 200, R"({"status":"exists"})"});
  expect("старая", Answer{Target::Delete, 204});
  const FileStep step = run();
  expect_deferred(step, "ошибка на сервере: попробуйте позже");
  EXPECT_FALSE(known_id(failing));
  EXPECT_TRUE(known_id(passing));
  EXPECT_FALSE(known_id("старая"));
  EXPECT_EQ(report.files_uploaded, 1u);
}

TEST_F(FileSync, FirstFailureIsTheOneKept) {
  for (std::string_view content : {"первая", "вторая"}) reference_content(content);
  const bool first_is_a = name_of("первая") < name_of("вторая");
  // The two statuses lead to different messages, so the text of the deferred error tells which of
  // the two failures was kept.
  expect(first_is_a ? "первая" : "вторая", Answer{Target::Link, 500});
  expect(first_is_a ? "вторая" : "первая", Answer{Target::Link, 403});
  expect_deferred(run(), "ошибка на сервере: попробуйте позже");
}

TEST_F(FileSync, DownloadAfterAFailureIsStillAnnounced) {
  for (std::string_view content : {"первая", "вторая"}) reference_content(content);
  const bool first_is_a = name_of("первая") < name_of("вторая");
  const std::string_view failing = first_is_a ? "первая" : "вторая";
  const std::string_view arriving = first_is_a ? "вторая" : "первая";
  // The failure comes first and the download second, so this covers a notice that must go out
  // although an error is already being held for the end of the round.
  expect(failing, Answer{Target::Link, 500});
  expect(arriving, {{Target::Link, 200, std::string(kFetchLink)}, {Target::Fetch, 200, {}, Sealed::Right}});
  expect_deferred(run(), "ошибка на сервере: попробуйте позже");
  EXPECT_EQ(folder_names(), std::vector<std::string>{name_of(arriving)});
  EXPECT_EQ(fx.notices, (std::vector<std::vector<events::ChangeKind>>{{events::ChangeKind::SketchScenes}}));
}

// Without an answer from the server every other picture would fail the same way, after
// its own wait: the step ends with that error.
TEST_F(FileSync, NoAnswerFromTheServerEndsTheStep) {
  for (std::string_view content : {"первая", "вторая"}) reference_content(content);
  const bool first_is_a = name_of("первая") < name_of("вторая");
  // A request that gets no answer differs from a 500, which is an answer and would merely be
  // deferred. Only the first picture is scripted: the second must not be asked for at all.
  net->expect_failure("GET", server("/v1/files/" + id_of(first_is_a ? "первая" : "вторая")), "время вышло");
  auto step = reconcile_files(core(), ctx, report);
  account::testing::expect_account_error(step, "сервер не отвечает: время вышло");
  EXPECT_EQ(net->sent().size(), 1u);
}

TEST_F(FileSync, DatabaseFailureEndsTheStep) {
  // Without the table the step cannot learn what the server holds. It must end with the database
  // error before any request, rather than treat each picture as unknown and announce it.
  testing::exec(core(), "DROP TABLE sync_files");
  auto step = reconcile_files(core(), ctx, report);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().kind(), CoreError::Kind::Db);
  EXPECT_TRUE(net->sent().empty());
}

// ---- Single operations.

TEST_F(FileSync, FileStoreRequestsGoOnlyToHttpsLinks) {
  // In turn: plain http in either case, no scheme, no host, a query where the host should be, a
  // line break inside the link, and another scheme. Each must be refused before the transport is
  // reached.
  for (std::string_view url : {"http://store.example.test/o", "HTTP://store.example.test/o", "//store.example.test/o",
                               "https://", "https://?x", "https://store.example.test/o\r\nHost: other", "ftp://x/y"}) {
    auto got = send_file_request(core(), "GET", url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().text(), kUnsafe) << url;
  }
  EXPECT_TRUE(net->sent().empty());
  // The scheme is recognised whatever its case. The request is scripted with the same capitals as
  // the link that is passed in.
  net->expect("GET", "HTTPS://Store.example.test/o", 200, "x");
  auto got = send_file_request(core(), "GET", "HTTPS://Store.example.test/o");
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(text_of(got->body), "x");
}

TEST_F(FileSync, FileStoreFailuresAreNamedAsSuch) {
  net->expect_failure("GET", std::string(kStoreUrl), "соединение сброшено");
  account::testing::expect_account_error(send_file_request(core(), "GET", kStoreUrl),
                                         "хранилище файлов не отвечает: соединение сброшено");
  // With no transport installed the message speaks of the device's network. That keeps it apart
  // from the case above, where the store was tried and did not answer.
  core().install_transport(nullptr);
  account::testing::expect_account_error(send_file_request(core(), "GET", kStoreUrl),
                                         "сеть на этом устройстве недоступна");
}

// upload_file passes the server's refusal on as an ordinary error; it is the file step that turns
// this one into the `too_large` count.
TEST_F(FileSync, UploadFileReportsTooLargeAsTheServerSaysIt) {
  expect("картинка", Answer{Target::Upload, 413, R"({"error":"file_too_large"})"});
  account::testing::expect_account_error(upload_file(core(), ctx, id_of("картинка"), bytes_of("картинка")),
                                         "запись или файл слишком велики для облака");
}

struct NameCase {
  const char* name;
  std::string file_name;
  bool valid;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// Must stay above the table: objects in one source file are initialised in the order they are
// defined, and the rows below copy this string.
const std::string kHexA(64, 'a');
// LongHash makes sure that 65 characters are not cut down to a valid 64. Parent is built to have
// the right length, 3 characters of "../" plus 61 of hex, so a check of the length alone would let
// it through.
const NameCase kNameCases[] = {
    {"LowerHexPng", kHexA + ".png", true},
    {"EveryDigitWebp", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.webp", true},
    {"Avif", kHexA + ".avif", true},
    {"CapitalHex", std::string(64, 'A') + ".png", false},
    {"ShortHash", std::string(63, 'a') + ".png", false},
    {"LongHash", std::string(65, 'a') + ".png", false},
    {"CapitalExtension", kHexA + ".PNG", false},
    {"Jpeg", kHexA + ".jpeg", false},
    {"UnknownExtension", kHexA + ".txt", false},
    {"NoExtension", kHexA, false},
    {"TrailingDot", kHexA + ".", false},
    {"PartFile", kHexA + ".png.part", false},
    {"FolderPart", "x/" + kHexA + ".png", false},
    {"Parent", "../" + kHexA.substr(3) + ".png", false},
    {"Empty", "", false},
};

class FileNames : public ::testing::TestWithParam<NameCase> {};

// The two functions must agree on each name: one that valid_file_name accepts yields its first 64
// characters, and one that it refuses yields no hash.
TEST_P(FileNames, HashOnlyOfStoredPictureNames) {
  const auto& c = GetParam();
  EXPECT_EQ(sketches::valid_file_name(c.file_name), c.valid);
  const auto hash = file_name_hash(c.file_name);
  if (c.valid) {
    EXPECT_EQ(hash, c.file_name.substr(0, 64));
  } else {
    EXPECT_FALSE(hash);
  }
}

INSTANTIATE_TEST_SUITE_P(StoredNames, FileNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A case with no `status` is one the reader must refuse as a whole. With a status, a missing `url`
// means that the reply is accepted and carries no link.
struct ReplyCase {
  const char* name;
  std::string body;
  std::optional<std::string> status;  // none: refused
  std::optional<std::string> url;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// The object form may leave the link out, but the array form needs both places, so ["exists"] is
// refused while ["exists",null] is read. Spaces around the value are allowed and a second value is
// not. A bad link spoils the whole reply instead of being read as absent.
const ReplyCase kReplyCases[] = {
    {"Exists", R"({"status":"exists","link":null})", "exists", std::nullopt},
    {"ExistsWithoutLink", R"( {"status":"exists"} )", "exists", std::nullopt},
    {"ObjectLink", std::string(kUploadLink), "upload", std::string(kStoreUrl)},
    {"ArrayForms", R"(["upload",["PUT","https://s.test/1"]])", "upload", "https://s.test/1"},
    {"UnknownKeysSkipped", R"({"x":{"y":1},"status":"upload","link":{"url":"https://s.test/1","method":"PUT","z":2}})",
     "upload", "https://s.test/1"},
    {"RepeatedKeyInLink", R"({"status":"upload","link":{"method":"PUT","url":"a","url":"b"}})", std::nullopt,
     std::nullopt},
    {"TextAfter", R"({"status":"exists"}{})", std::nullopt, std::nullopt},
    {"StatusNotText", R"({"status":1})", std::nullopt, std::nullopt},
    {"NoStatus", R"({"link":null})", std::nullopt, std::nullopt},
    {"LinkNotALink", R"({"status":"upload","link":"https://s.test/1"})", std::nullopt, std::nullopt},
    {"ShortArray", R"(["exists"])", std::nullopt, std::nullopt},
    {"NotJson", "exists", std::nullopt, std::nullopt},
};

class UploadReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UploadReplies, AreReadStrictly) {
  const auto& c = GetParam();
  const auto reply = decode_upload_reply(bytes_of(c.body));
  ASSERT_EQ(reply.has_value(), c.status.has_value());
  if (!reply) return;
  EXPECT_EQ(reply->status, *c.status);
  // A reply without a link is turned into an empty optional, so one comparison covers both the
  // presence of the link and its address.
  EXPECT_EQ(reply->link ? std::optional(reply->link->url) : std::nullopt, c.url);
  if (reply->link) {
    EXPECT_EQ(reply->link->method, "PUT");
  }
}

INSTANTIATE_TEST_SUITE_P(FileBodies, UploadReplies, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In the object form the keys may come in any order and unknown ones are skipped; in the array
// form the place decides, method first. The refused bodies cover a repeated key, text after the
// value, a missing or mistyped url, a short array, null and an empty body.
TEST(FileLinks, AreReadStrictly) {
  const auto link = decode_link(bytes_of(R"({"url":"https://s.test/1","method":"GET","size":3})"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->method, "GET");
  EXPECT_EQ(link->url, "https://s.test/1");
  EXPECT_TRUE(decode_link(bytes_of(R"(["GET","https://s.test/1"])")));
  for (std::string_view body : {R"({"method":"GET","url":"a","method":"PUT"})", R"({"method":"GET","url":"a"} 1)",
                                R"({"method":"GET"})", R"({"method":"GET","url":7})", R"(["GET"])", "null", ""}) {
    EXPECT_FALSE(decode_link(bytes_of(body))) << body;
  }
}

}  // namespace
}  // namespace vindrel_core::sync
