// Picture files on the server's file store. Each picture travels sealed under a file id
// derived from its hash with a key the server does not hold; the store's links carry
// their own authorisation, so no access token ever goes to them.
//
// Names and paths read from sketch_files rows arrived from other devices and are
// treated as outside input: only a name that passes the stored-picture check is ever
// joined to the folder, so a path with a folder part or ".." never reaches the file
// system. One picture that cannot be sent or fetched is remembered and the step goes
// on with the others; only a database failure, or a failure of the account channel
// itself (no session, no network, signed out), ends the step at once.
#include "sync/files.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "account/answers.hpp"
#include "account/session.hpp"
#include "sketches/sketches.hpp"
#include "storage/crypto.hpp"
#include "storage/events.hpp"

namespace vindrel_core::sync {

namespace {

namespace fs = std::filesystem;
using account::Json;

constexpr std::string_view kNamesQuery =
    "SELECT DISTINCT f.path FROM sketch_files f JOIN sketches s ON s.id = f.sketch_id\n"
    "       WHERE f.deleted_at IS NULL AND s.deleted_at IS NULL";
constexpr std::string_view kServerListQuery = "SELECT hash, file_id FROM sync_files";
constexpr std::string_view kRecordFile = "INSERT OR REPLACE INTO sync_files (hash, file_id) VALUES (?1, ?2)";
constexpr std::string_view kForgetFile = "DELETE FROM sync_files WHERE hash = ?1";

constexpr std::string_view kNoUploadLink = "сервер не прислал ссылку на загрузку";
constexpr std::string_view kUnknownMethod = "сервер прислал ссылку с неизвестным методом";
constexpr std::string_view kUnsafeLink = "сервер прислал ссылку, по которой нельзя безопасно обратиться";
constexpr std::string_view kHashMismatch = "картинка с сервера не сходится со своим хэшем";

constexpr std::uint16_t kNotFound = 404;
constexpr std::uint16_t kTooLarge = 413;

// How far a failure reaches: one file, one file the server will never take (it is
// counted, not reported), or the whole step.
enum class Reach { File, TooLarge, Step };

struct FileFailure {
  CoreError error;
  Reach reach;
};

template <class T>
using FileResult = std::expected<T, FileFailure>;

std::unexpected<FileFailure> file_failure(CoreError error) {
  return std::unexpected(FileFailure{std::move(error), Reach::File});
}
std::unexpected<FileFailure> step_failure(CoreError error) {
  return std::unexpected(FileFailure{std::move(error), Reach::Step});
}

std::string files_path(std::string_view file_id, std::string_view action = {}) {
  std::string path = fmt::format("/v1/files/{}", file_id);
  if (!action.empty()) path += fmt::format("/{}", action);
  return path;
}

// An absolute https address with a host, and no space or control character that a
// transport could read as the end of the request line.
bool safe_link(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kScheme[i]) return false;
  }
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  const std::string_view rest = url.substr(kScheme.size());
  const std::size_t host_end = rest.find_first_of("/?#");
  return host_end != 0;
}

std::optional<Link> link_from(const Json& value) {
  auto fields = account::record_fields(value, {"method", "url"}, /*allow_array=*/true);
  if (!fields) return std::nullopt;
  auto method = account::text_value(*(*fields)[0]);
  auto url = account::text_value(*(*fields)[1]);
  if (!method || !url) return std::nullopt;
  return Link{std::move(*method), std::move(*url)};
}

// The `link` member: absent and null are both no link; anything else must be a Link.
std::optional<std::optional<Link>> optional_link_from(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<Link>();
  auto link = link_from(*value);
  if (!link) return std::nullopt;
  return std::optional<Link>(std::move(*link));
}

std::optional<UploadReply> upload_reply_from(const Json& value) {
  const Json* status = nullptr;
  const Json* link = nullptr;
  if (value.is_object()) {
    status = account::member(value, "status");
    link = account::member(value, "link");
  } else if (value.is_array() && value.size() == 2) {
    status = &value[0];
    link = &value[1];
  }
  if (status == nullptr) return std::nullopt;
  auto text = account::text_value(*status);
  auto parsed_link = optional_link_from(link);
  if (!text || !parsed_link) return std::nullopt;
  return UploadReply{std::move(*text), std::move(*parsed_link)};
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return crypto::hex_lower(digest);
}

// The whole regular file at `path`; a link planted under a picture name is not
// followed, and a pipe does not block the round.
Result<std::vector<std::uint8_t>> read_local_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io(path.string(), std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(CoreError::io(path.string(), std::strerror(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(CoreError::io(path.string(), "не обычный файл"));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(CoreError::io(path.string(), std::strerror(err)));
    }
    if (n == 0) break;  // the file shrank while being read: what is there is the file
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  ::close(fd);
  return bytes;
}

// The announce request runs under the account lock, as every authorised request does;
// the lock is released before the blob goes to the file store.
Result<transport::HttpResponse> announce_upload(db::Core& core, std::string_view file_id, std::size_t sealed_size,
                                          const crypto::KeyId& key_id) {
  account::JsonBody body;
  body.begin_object().number("size", static_cast<std::int64_t>(sealed_size)).bytes("key_id", key_id).end_object();
  auto locked = account::lock_account(core);
  return account::send_authorized(core, locked.cache(), "POST", files_path(file_id, "upload"), body.take());
}

// The upload of one picture, its failures sorted by how far they reach.
FileResult<void> upload_steps(db::Core& core, const SyncContext& context, std::string_view file_id,
                              std::span<const std::uint8_t> bytes) {
  auto sealed = crypto::seal(context.data_key, context.key_id, context.user_id, file_id, bytes);
  if (!sealed) return file_failure(std::move(sealed).error());
  auto answer = announce_upload(core, file_id, sealed->size(), context.key_id);
  if (!answer) return step_failure(std::move(answer).error());
  if (answer->status == kTooLarge) {
    return std::unexpected(FileFailure{account::map_server_error(*answer), Reach::TooLarge});
  }
  if (!account::is_success(answer->status)) return file_failure(account::map_server_error(*answer));
  if (account::is_blank(answer->body)) return file_failure(account::empty_answer());
  auto reply = decode_upload_reply(answer->body);
  if (!reply) return file_failure(account::unreadable_answer());
  if (reply->status == "exists") return {};
  if (!reply->link) return file_failure(CoreError::account(std::string(kNoUploadLink)));
  if (reply->link->method != "PUT") return file_failure(CoreError::account(std::string(kUnknownMethod)));

  auto stored = send_file_request(core, "PUT", reply->link->url, std::move(*sealed));
  if (!stored) return file_failure(std::move(stored).error());
  if (!account::is_success(stored->status)) {
    return file_failure(CoreError::account(fmt::format("хранилище файлов не приняло картинку ({})", stored->status)));
  }
  auto completed = account::send_authorized_locked(core, "POST", files_path(file_id, "complete"));
  if (!completed) return step_failure(std::move(completed).error());
  auto read = account::read_json_response(*completed);
  if (!read) return file_failure(std::move(read).error());
  return {};
}

// Fetches, opens and checks one picture; true when it was written, false when the
// server does not have it. Nothing is written unless the content matches its name.
FileResult<bool> download_steps(db::Core& core, const SyncContext& context, std::string_view name,
                                std::string_view hash, std::string_view file_id) {
  auto answer = account::send_authorized_locked(core, "GET", files_path(file_id));
  if (!answer) return step_failure(std::move(answer).error());
  if (answer->status == kNotFound) return false;
  if (!account::is_success(answer->status)) return file_failure(account::map_server_error(*answer));
  if (account::is_blank(answer->body)) return file_failure(account::empty_answer());
  auto link = decode_link(answer->body);
  if (!link) return file_failure(account::unreadable_answer());

  auto fetched = send_file_request(core, "GET", link->url);
  if (!fetched) return file_failure(std::move(fetched).error());
  if (!account::is_success(fetched->status)) {
    return file_failure(CoreError::account(fmt::format("хранилище файлов не отдало картинку ({})", fetched->status)));
  }
  auto opened = crypto::open_sealed(context.data_key, context.key_id, context.user_id, file_id, fetched->body);
  if (!opened) return file_failure(std::move(opened).error());
  if (sha256_hex(*opened) != hash) return file_failure(CoreError::account(std::string(kHashMismatch)));
  auto written = sketches::write_stored_file(core.sketch_files_dir(), name, *opened);
  if (!written) return file_failure(std::move(written).error());
  return true;
}

// One statement on the locked connection with the texts bound.
template <class... Args>
Status run_statement(db::Core& core, std::string_view sql, const Args&... args) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto stmt, locked->prepare(sql));
  VC_TRY(stmt.bind_all(args...));
  return stmt.run();
}

struct FileLists {
  std::set<std::string> names;                              // referenced, in byte order
  std::vector<std::pair<std::string, std::string>> server;  // (hash, file_id) as read
};

Result<FileLists> read_file_lists(db::Core& core) {
  std::vector<std::string> paths;
  FileLists lists;
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(auto names_stmt, locked->prepare(kNamesQuery));
    VC_TRY_ASSIGN(paths, db::read_ids(names_stmt));
    VC_TRY_ASSIGN(auto server_stmt, locked->prepare(kServerListQuery));
    VC_TRY_ASSIGN(lists.server, collect_pairs(server_stmt));
  }
  for (const std::string& path : paths) {
    const std::size_t slash = path.rfind('/');
    lists.names.insert(slash == std::string::npos ? path : path.substr(slash + 1));
  }
  return lists;
}

// Keeps the first failure of a single file for the end of the round.
struct StepState {
  FileStep step;
  bool arrived = false;

  // The error that ends the step, or none when the failure stays with its file.
  std::optional<CoreError> absorb(FileFailure failure, SyncReport& report) {
    switch (failure.reach) {
      case Reach::Step:
        return std::move(failure.error);
      case Reach::TooLarge:
        ++report.too_large;
        return std::nullopt;
      case Reach::File:
        if (!step.deferred) step.deferred = std::move(failure.error);
        return std::nullopt;
    }
    return std::nullopt;
  }
};

// Uploads or downloads one referenced picture and records it in sync_files.
Status settle_name(db::Core& core, const SyncContext& context, const std::string& name, const std::string& hash,
                   const std::unordered_set<std::string>& uploaded, StepState& state, SyncReport& report) {
  // Only a name that passed the stored-picture check is joined to the folder.
  const fs::path path = core.sketch_files_dir() / name;
  const std::string file_id = file_id_for(context, hash);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (uploaded.contains(hash)) return {};
    auto bytes = read_local_file(path);
    if (!bytes) {
      state.absorb(FileFailure{std::move(bytes).error(), Reach::File}, report);
      return {};
    }
    auto sent = upload_steps(core, context, file_id, *bytes);
    if (!sent) {
      if (auto error = state.absorb(std::move(sent).error(), report)) return fail(std::move(*error));
      return {};
    }
    VC_TRY(run_statement(core, kRecordFile, hash, file_id));
    ++report.files_uploaded;
    return {};
  }
  auto got = download_steps(core, context, name, hash, file_id);
  if (!got) {
    if (auto error = state.absorb(std::move(got).error(), report)) return fail(std::move(*error));
    return {};
  }
  if (!*got) return {};  // the server has no such file; asked again next round
  VC_TRY(run_statement(core, kRecordFile, hash, file_id));
  ++report.files_downloaded;
  state.arrived = true;
  return {};
}

// Removes from the server a picture that no live sketch refers to any more.
Status retire_file(db::Core& core, const std::string& hash, const std::string& file_id, StepState& state,
                   SyncReport& report) {
  auto answer = account::send_authorized_locked(core, "DELETE", files_path(file_id));
  if (!answer) return fail(std::move(answer).error());
  if (account::is_success(answer->status) || answer->status == kNotFound) return run_statement(core, kForgetFile, hash);
  state.absorb(FileFailure{account::map_server_error(*answer), Reach::File}, report);
  return {};
}

}  // namespace

std::optional<std::string> file_name_hash(std::string_view name) {
  if (!sketches::valid_file_name(name)) return std::nullopt;
  return std::string(name.substr(0, name.find('.')));
}

std::optional<Link> decode_link(std::span<const std::uint8_t> body) {
  auto value = account::parse_strict(body);
  if (!value) return std::nullopt;
  return link_from(*value);
}

std::optional<UploadReply> decode_upload_reply(std::span<const std::uint8_t> body) {
  auto value = account::parse_strict(body);
  if (!value) return std::nullopt;
  return upload_reply_from(*value);
}

Status upload_file(db::Core& core, const SyncContext& context, std::string_view file_id,
                   std::span<const std::uint8_t> bytes) {
  auto sent = upload_steps(core, context, file_id, bytes);
  if (!sent) return fail(std::move(sent).error().error);
  return {};
}

Result<transport::HttpResponse> send_file_request(db::Core& core, std::string_view method, std::string_view url,
                                            std::optional<std::vector<std::uint8_t>> body) {
  // Checked before the transport is even asked for: a link elsewhere is never followed.
  if (!safe_link(url)) return fail(CoreError::account(std::string(kUnsafeLink)));
  VC_TRY_ASSIGN(auto transport, core.transport_handle());
  auto response =
      transport->request(transport::HttpRequest{std::string(method), std::string(url), std::nullopt, std::move(body)});
  if (!response) return fail(CoreError::account(fmt::format("хранилище файлов не отвечает: {}", response.error().text)));
  return std::move(*response);
}

Result<std::vector<std::pair<std::string, std::string>>> collect_pairs(sql::Statement& stmt) {
  return db::read_id_sort_keys(stmt);
}

Result<FileStep> reconcile_files(db::Core& core, const SyncContext& context, SyncReport& report) {
  // Without a folder a picture name would be taken relative to the working directory.
  if (core.sketch_files_dir().empty()) return FileStep{};
  VC_TRY_ASSIGN(FileLists lists, read_file_lists(core));
  std::unordered_set<std::string> uploaded;
  for (const auto& [hash, file_id] : lists.server) uploaded.insert(hash);
  std::unordered_set<std::string> local;
  StepState state;
  for (const std::string& name : lists.names) {
    auto hash = file_name_hash(name);
    if (!hash) continue;
    local.insert(*hash);
    VC_TRY(settle_name(core, context, name, *hash, uploaded, state, report));
  }
  // Rows recorded above are not in the list read at the start, so none is deleted here.
  for (const auto& [hash, file_id] : lists.server) {
    if (local.contains(hash)) continue;
    VC_TRY(retire_file(core, hash, file_id, state, report));
  }
  if (state.arrived) events::notify_changes(core, {events::ChangeKind::SketchScenes});
  return std::move(state.step);
}

}  // namespace vindrel_core::sync
