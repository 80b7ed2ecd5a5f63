// The server's state: accounts, devices, tokens, the record feed of each account and the
// stored files, in one SQLite database in WAL mode: the file given, or for ":memory:" a file
// in a private temporary folder that goes away with the Store. The bytes of stored files are
// kept beside it, a file each in the folder named like the database with "-files" after
// (FileBytes), so that storing one takes the writer only for the row that names its bytes.
// Writes go through one
// connection, one at a time, given to client networks, addresses and accounts in turn
// (WriteTurns): a write that cannot wait among the few that may is refused as
// server_busy. Writes that follow one another closely share one commit and its flush, each
// in a savepoint of its own, so kept or refused on its own; none is answered before that
// commit is flushed. Reads run on connections of their own beside them, each on the last
// committed state. Failed logins and new accounts are counted in memory, in
// attempt logs of bounded size. Operations speak the protocol's terms and refuse by
// throwing Refused (store/refusal.hpp), which the routes turn into answers. Every public
// operation is safe from any thread.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/attempts.hpp"
#include "store/disk_room.hpp"
#include "store/file_bytes.hpp"
#include "store/refusal.hpp"
#include "store/secrets.hpp"
#include "store/write_turns.hpp"

namespace plavo_sync {

// The most a limit of attempts may be set to (failed logins, registrations per address),
// and how many times an address's registrations its network may make.
inline constexpr std::int64_t kMaxAttemptLimit = 1000;
inline constexpr std::int64_t kNetworkRegistrationsPerAddress = 4;
static_assert(kNetworkRegistrationsPerAddress * kMaxAttemptLimit <= AttemptLog::kMaxLimit);

// The store's limits; those a user can set are set by their flags, which main.cpp lists
// in one table (kLimitFlags) with their ranges.
struct Limits {
  std::int64_t access_ttl_ms = 15 * 60 * 1000;
  std::int64_t quota_bytes = std::int64_t{1} << 30;
  std::int64_t max_devices = 10;
  // Failed logins per e-mail within attempt_window_ms, at most kMaxAttemptLimit.
  std::int64_t max_attempts = 5;
  // Failed logins per client address within the same window, whatever e-mails they name.
  // 100 is twenty people behind one address each using up their own e-mail's limit, far
  // more than a household or an office mistypes, while a guesser with one address gets
  // 100 guesses in 10 minutes instead of 5 at each of as many e-mails as it can name.
  std::int64_t max_attempts_per_client = 100;
  std::int64_t attempt_window_ms = 10 * 60 * 1000;
  // Accounts made per client address within an hour, at most kMaxAttemptLimit; a client
  // network (an IPv6 /48) makes at most four times as many, so that the 65,536 /64s of
  // one network cannot each make their own.
  std::int64_t registrations_per_hour = 10;
  std::int64_t registrations_per_network_per_hour() const {
    return kNetworkRegistrationsPerAddress * registrations_per_hour;
  }
  std::int64_t link_ttl_ms = 10 * 60 * 1000;
  // The free space of the data folder's file system that new bytes (records, files, new
  // accounts) leave to the writes that free space and to sessions, beside the reserve
  // (DiskRoom): a write that would take the free space below it, counting what is promised
  // to writes under way, is refused 507 insufficient_storage.
  std::int64_t disk_floor_bytes = std::int64_t{64} << 20;
  // Below this much free, new bytes are refused first to the network (within it the address,
  // within that the account) that holds the most, so that one filling the disk leaves room
  // to the others down to the floor.
  std::int64_t disk_share_bytes = std::int64_t{128} << 20;
  // The reserve the server holds on that disk for sessions and deletions when something
  // else fills it, twice: as free pages of the database (keep_pages_in_reserve) and as a
  // file (DiskRoom). A write of those takes a few pages, so this serves thousands.
  std::int64_t disk_reserve_bytes = std::int64_t{8} << 20;
};

inline constexpr std::int64_t kMaxRecordBytes = 1'048'576;
// What a record costs its account's quota besides its ciphertext, live or deleted: its id
// twice (the row and the key that finds it each hold it) and this much for the rest, the
// account's id in the row and both its indexes, the numbers, the cells' headers and the
// slack of half-full b-tree pages. Measured: a deleted record with a 256-byte id grew the
// file by 727 bytes, which this counts as 768.
inline constexpr std::int64_t kRecordRowBytes = 256;
inline constexpr std::int64_t record_cost(std::string_view record_id, std::int64_t ciphertext_bytes) {
  return ciphertext_bytes + 2 * static_cast<std::int64_t>(record_id.size()) + kRecordRowBytes;
}
// The revoked devices an account keeps, its most recently revoked; older ones are forgotten,
// so that logging in and out without end neither grows the device list nor the file.
inline constexpr std::int64_t kKeptRevokedDevices = 100;
// What a file costs its account's quota besides its bytes, from its announcement until it
// goes, empty or not, completed or not: its row and the key that finds it, and the inode and
// folder entry of its copy. Measured: rows of empty files grew the database by about 200
// bytes each among 20,000, and by up to 730 while the file grows in a burst; ext4 gives a
// copy 256 bytes of inode and its entry about 32.
inline constexpr std::int64_t kFileRowBytes = 1024;
// What a file-store link costs its account's quota until it is spent or swept away: its row and the three keys that find it by device, by file and by expiry. Measured:
// 468 bytes a link among 20,000 made in random order.
inline constexpr std::int64_t kLinkRowBytes = 512;
// The download links one device may hold for one file at once; asking for another lets the
// oldest go. An upload link is one per file: announcing the file again lets the last go.
// So however often a device asks, its links stay few, and the account pays for each.
inline constexpr std::int64_t kLinksPerDeviceAndFile = 4;
inline constexpr std::int64_t kMaxFileBytes = 25 * 1024 * 1024;
inline constexpr std::size_t kMaxPageJsonBytes = 24 * 1024 * 1024;

struct Kdf {
  std::int64_t memory_kib = 65536;
  std::int64_t iterations = 3;
  std::int64_t parallelism = 1;
};

struct DeviceInput {
  std::string name;
  std::string platform;
};

// The password material of an account: what a device needs to derive the verifier and to
// open the password copy of the data key.
struct PasswordInput {
  Bytes salt;
  Kdf kdf;
  Bytes verifier;
  Bytes wrapped_key;
};

struct RegisterInput {
  std::string invite;
  std::string email;
  PasswordInput password;
  Bytes reset_proof;
  Bytes key_id;
  Bytes recovery_key;
  DeviceInput device;
};

struct ResetInput {
  std::string email;
  Bytes key_id;
  Bytes proof;
  PasswordInput password;
  DeviceInput device;
};

struct Tokens {
  std::string user_id;
  std::string device_id;
  std::string access_token;
  std::int64_t access_expires_at = 0;
  std::string refresh_token;
};

struct SessionReply {
  Tokens tokens;
  Bytes key_id;
  Bytes password_key;
  Bytes recovery_key;
};

struct Caller {
  std::string account_id;
  std::string device_id;
  // The client address its request came from (Request::client), which the writer's turns
  // are shared by; left empty by authenticate, set by the request's gate.
  std::string client;
};

struct DeviceView {
  std::string id, name, platform;
  bool current = false;
  std::int64_t created_at = 0, last_seen_at = 0;
  std::optional<std::int64_t> revoked_at;
};

struct PushItem {
  std::string record_id;
  std::int64_t base_version = 0;
  Bytes key_id;
  Bytes ciphertext;
  bool deleted = false;
};

struct PushResult {
  std::string record_id;
  std::string status;
  std::int64_t version = 0;
};

struct Counts {
  std::int64_t accounts = 0, devices = 0, records = 0, files = 0;
};

// A download reads a stored file's bytes in pieces of this many, checking the file's row in
// a short read of its own before each, so that no reader holds a transaction (or a snapshot
// that stops the log from being checkpointed) for as long as a slow client takes, and a
// file deleted or its device revoked meanwhile ends the download within a piece.
inline constexpr std::int64_t kFilePieceBytes = 64 * 1024;

class Store;
class UploadsUnderWay;
// How a PUT counted itself among the uploads under way: in, or not since a PUT of its file
// was already writing, with the same link or with another.
enum class UnderWay { counted, same_link, other_link };

// A file-store upload under way: the link it came with, taken when its header arrived (a
// link serves one request, whatever that request brings), and the spool file its body is
// written to as it arrives, so that no upload is ever held whole in memory. The spool sits
// in the folder of stored copies with no name (FileBytes::open_spool): it goes with its
// descriptor, also when the process dies, and storing it gives it its name. While it
// exists the sweep leaves its file alone, however long ago the file was announced. Used by
// one request at a time; it may outlive its Store.
class Upload {
 public:
  ~Upload();
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // The size the upload was announced with: exactly this many bytes are taken.
  std::int64_t size() const { return size_; }
  // The account whose link it came with.
  const std::string& account_id() const { return account_id_; }
  // Appends to the spool; false when the bytes would pass size() (then `overflowed()`) or
  // the disk refuses them.
  bool write(std::string_view bytes);
  bool overflowed() const { return overflowed_; }

 private:
  friend class Store;
  // Counts itself among the uploads under way until it goes.
  Upload(std::shared_ptr<UploadsUnderWay> under_way, std::string account_id, std::string file_id, std::int64_t size,
         const Bytes& link_hash);

  std::shared_ptr<UploadsUnderWay> under_way_;
  std::string account_id_, file_id_;
  std::string device_id_;  // that asked for the link; empty for a link of an earlier layout
  std::string client_;     // that sent the PUT, for the writer's turn that stores it
  Bytes link_hash_;        // of the link spent on its header, put back when the writer has no room
  std::int64_t link_expires_at_ = 0;
  std::int64_t size_ = 0;
  int fd_ = -1;
  std::int64_t written_ = 0;
  bool overflowed_ = false, failed_ = false;
  UnderWay added_ = UnderWay::other_link;
  DiskRoom::Promise room_;  // the bytes still to come, promised when the spool is claimed
  int write_errno_ = 0;     // of the write the disk refused
};

// A completed file as a GET of its file-store link reads it: a piece at a time, as the
// client takes them, from its copy opened when the download began, each piece after a
// short look at the file's row on one of the Store's reader connections, so that neither
// the file nor a transaction is held between pieces. Reads of one Download come one at a
// time, from any thread; the Store that gave it outlives it.
class Download {
 public:
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  std::int64_t size() const { return size_; }
  // The bytes from `offset` to the end of the stored piece that holds it: never empty for
  // an offset from 0 to below size(), empty for any other. Refused file_not_found when
  // the file was deleted (or deleted and stored anew) since the download began, or the
  // device that asked for its link was revoked.
  std::string read(std::int64_t offset);
  // Its last byte was written to the client: the link it came by is spent now. A download
  // that ends before (its client left, it was cut) leaves the link for the retry.
  void served();

 private:
  friend class Store;
  Download(Store& store, std::string account_id, std::string file_id, std::string device_id, std::int64_t size,
           std::int64_t stored_id, int fd, Bytes link_hash)
      : store_(store), account_id_(std::move(account_id)), file_id_(std::move(file_id)),
        device_id_(std::move(device_id)), size_(size), stored_id_(stored_id), fd_(fd), link_hash_(std::move(link_hash)) {}

  Store& store_;
  std::string account_id_, file_id_;
  std::string device_id_;  // that asked for the link: its revocation ends the download
  std::int64_t size_ = 0;
  std::int64_t stored_id_ = 0;  // which stored copy of the file's bytes this reads
  // That copy, opened when the download began: a removal after that leaves its bytes to
  // this descriptor, and the row's look before each piece says whether to go on.
  int fd_ = -1;
  // The link it came by, kept out of other requests while this download lives.
  Bytes link_hash_;
};

class Store {
 public:
  // `path` is a database file or ":memory:". `invites` empty: any non-empty code opens a
  // registration; else each listed code opens one.
  Store(const std::string& path, Limits limits, std::vector<std::string> invites);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const Limits& limits() const { return limits_; }

  // Account and session. `client` is what the per-address limits count the caller by
  // (Request::client). Past a limit: too_many_attempts with the wait.
  std::pair<Bytes, Kdf> prelogin(const std::string& email);
  // At most registrations_per_hour accounts made per client, and four times as many per its
  // network (network_of_key); refused ones do not count.
  SessionReply register_account(const RegisterInput& in, const std::string& client);
  // A wrong verifier counts against the account's limit, an unknown e-mail against the
  // e-mail's, and either against the client's; a success clears the account's count. A
  // right password is refused only when its own account or its own client failed too often.
  SessionReply login(const std::string& email, const Bytes& verifier, const DeviceInput& device,
                     const std::string& client);
  Tokens refresh(const std::string& refresh_token, const std::string& client = {});
  // Read-only: it never waits for the writer. The device's last-seen time is noted in
  // memory and written by the next turn at the writer, whoever's (the sweep's at the
  // latest); the device list shows it meanwhile.
  Caller authenticate(const std::string& access_token);
  void revoke_device(const Caller& caller, const std::string& device_id);
  void put_recovery(const Caller& caller, const Bytes& key_id, const Bytes& proof, const std::optional<Bytes>& blob);
  std::pair<Bytes, Bytes> recovery_prelogin(const std::string& email);
  SessionReply reset(const ResetInput& in, const std::string& client = {});
  // A wrong current verifier counts against the e-mail's limit, as a failed login does.
  void change_password(const Caller& caller, const Bytes& verifier, const Bytes& key_id, const PasswordInput& pw);
  std::vector<DeviceView> devices(const Caller& caller);

  // Refused server_busy when a write of the caller's account would not find a place
  // to wait for the writer now (WriteTurns::has_room): asked on a writing route's header,
  // so that a write that would be refused costs neither its body nor its parsing.
  void check_writer_room(const Caller& caller) const;

  // Records.
  std::vector<PushResult> push(const Caller& caller, const std::vector<PushItem>& items);
  // The JSON text of one page of the feed.
  // `max_bytes` bounds the page below kMaxPageJsonBytes (a page still holds one record).
  // `take_room`, when given, is asked for the bytes of each item as it is written: the page
  // ends before an item it refuses, and when it refuses the first, server_busy. The page's
  // buffer is made once, at its length, so that what it holds is what was asked for.
  std::string pull(const Caller& caller, std::int64_t after, std::int64_t limit,
                   std::size_t max_bytes = kMaxPageJsonBytes,
                   const std::function<bool(std::size_t bytes)>& take_room = {});
  std::int64_t used_bytes(const Caller& caller);

  // Files. `upload` gives the link token, or none when the file is already complete.
  std::optional<std::string> upload(const Caller& caller, const std::string& file_id, std::int64_t size,
                                    const Bytes& key_id);
  // A PUT to an upload link: `begin_store_put` takes the link (file_not_found when there
  // is none) and opens the spool its body goes to; `finish_store_put` keeps the spooled bytes
  // as the file's, replacing any stored before: upload_mismatch when they are not exactly
  // its announced size, file_not_found when the file was deleted or completed meanwhile.
  // The bytes are flushed and named before the writer's turn is taken, which then only
  // records them in the file's row, and spends the link in the same transaction;
  // server_busy when the writer has no room for that turn. A PUT not served leaves its link as it was,
  // for the retry.
  // A made-up link is refused without the writer's lock.
  // `client` as for the writer's turns (Request::client).
  std::shared_ptr<Upload> begin_store_put(const std::string& token, const std::string& client = {});
  // begin_store_put in its two steps, for a caller that decides between them whether the
  // request is served: `find_store_put` looks the link up (file_not_found) and counts the
  // upload as under way, spending nothing, and `claim_store_put` checks the link is still
  // live (file_not_found when another request spent it first), counts the spool and opens it.
  std::shared_ptr<Upload> find_store_put(const std::string& token, const std::string& client = {});
  void claim_store_put(Upload& upload, const std::string& token);
  void finish_store_put(Upload& upload);
  // Counts the file's bytes from now on: upload_missing when none were stored since its
  // last announcement, stored_size_differs when they are not its announced size,
  // quota_exceeded when they do not fit beside the account's other unfinished uploads.
  void complete(const Caller& caller, const std::string& file_id);
  std::string download_link(const Caller& caller, const std::string& file_id);
  // Whether a download link is live, without spending it.
  bool has_download_link(const std::string& token);
  // Takes a download link for the download it gives (file_not_found when there is none, or
  // another download of it is under way; looked up without the writer's lock); the link is
  // spent when the download is served.
  std::shared_ptr<Download> store_get(const std::string& token, const std::string& client = {});
  void delete_file(const Caller& caller, const std::string& file_id);
  // Removes every unfinished upload whose link has lapsed and that no PUT is still writing,
  // with its bytes, so that they stop counting against the quota; gives how many went.
  // Then the lapsed links, a batch at a time, each batch in a short turn of its own, so
  // that however many lapsed no write waits for more than one batch. Also run by the
  // constructor.
  std::int64_t sweep_uploads();

  // Test endpoints.
  void expire_access();
  void compact();
  Counts counts();
  // Writes waiting for the writer's turn now, for the test endpoints; takes no lock of the
  // database, so it answers while a write holds it.
  std::size_t writes_waiting() const;

 private:
  friend class Download;
  struct Link;
  // A turn at the writer and the savepoint its write runs in, inside a transaction that
  // writes which follow closely share (store_db.hpp).
  class Writing;
  struct Group;
  Writing writing(const Writer& who);
  Writing writing_for_upkeep();
  // With the turn held: commits the shared transaction, flushed, then tells its writes.
  void commit_group();
  // With the turn held, in the shared transaction: writes the last-seen times noted since.
  void write_seen_locked();

  // A read connection taken from the pool for one operation, and given back after it.
  class Reader;
  sqlite3* open_connection();
  // The rest of the start, on the writing connection: the schema, its migrations, the
  // secret, the invites, and what a crash or a stop left to sweep.
  void open_state();
  void migrate();
  // Removes the stored copies no file's row names: left by a crash between writing a copy
  // and naming it, or between a row's going and its copy's.
  void remove_unnamed_copies();
  // The database's share of the disk reserve, with --data: the file keeps free pages of
  // Limits::disk_reserve_bytes and its log keeps its blocks across stops, so that a session
  // or a deletion on a disk that something else keeps filling writes into blocks the server
  // holds already. Free pages taken by new bytes are made again by the sweep, when the disk
  // has room above the floor.
  void keep_pages_in_reserve();
  void exec(const char* sql);
  void exec(const std::string& sql);
  Tokens issue_tokens(const std::string& account_id, const std::string& device_id, std::int64_t now);
  std::string add_device(const std::string& account_id, const DeviceInput& device, std::int64_t now);
  // Revokes the account's device with its tokens and links; the caller holds the writer's
  // turn and a transaction.
  void revoke_locked(const std::string& account_id, const std::string& device_id, std::int64_t now);
  SessionReply session_reply(const std::string& account_id, Tokens tokens);
  // Settles a login attempt in one step with its count, so that attempts racing each other
  // cannot all pass a limit one short, nor a right one see another's attempt as a failure:
  // 429 while the account (by its id) or, when the e-mail has none, the e-mail is past its
  // limit, or the client is and the account or e-mail failed already within the window.
  // Else a wrong password (`proved` false) counts as failed for the account or e-mail and
  // for the client, and is refused: 429 when the client is past its limit, else 401. A
  // right one gives the client's wait, if any, and counts nothing.
  std::optional<std::int64_t> settle_login_attempt(const std::optional<std::string>& account_id,
                                                   const std::string& email, const std::string& client,
                                                   bool proved, std::int64_t now);
  // Counts a failed login of the account or e-mail, and of the client unless it is at its
  // count already (`client_waits`). The caller holds attempts_mutex_.
  void note_failed_login_locked(const std::optional<std::string>& account_id, const std::string& email,
                                const std::string& client, bool client_waits, std::int64_t now);
  SessionReply create_account(const RegisterInput& in, const std::string& client, std::int64_t now);
  std::int64_t live_devices(const std::string& account_id);
  // Promises `more` new bytes of the account (or, with none, of a new account of `client`)
  // on the data folder's disk: 507 insufficient_storage when they would leave less than
  // the floor free, or less than the share watermark while the account's network (within
  // it its address, within that the account) holds the most (DiskRoom::promise).
  DiskRoom::Promise promise_disk_room(std::int64_t more, const std::string& account_id, const std::string& client = {});
  // Whether, of the holders on this server at each level (networks; within the one the
  // account is of, addresses; within that, accounts), the account's (or a new account of
  // `client`'s) holds the most where there are at least two to compare.
  bool holds_the_most(const std::string& account_id, const std::string& client);
  // The sweep, for every account or for one; the caller holds the writer's turn.
  // Copies of the uploads swept are removed once `w` is committed.
  std::int64_t sweep_locked(Writing& w, const std::optional<std::string>& account_id, std::int64_t now);
  // A link serves one request. It is looked up on a reader first, so that a made-up
  // token costs neither the writer's lock nor a transaction; only one that exists is then
  // claimed with a turn of its account (claim_link): a GET's is spent there (deleted), a
  // PUT's only checked live and its spool counted, since it is spent when its bytes are
  // stored. True for the one request that claimed it, false when it was spent by another
  // or lapsed meanwhile.
  std::optional<Link> live_link(const std::string& token, const char* method);
  // The writer's turn for storing a PUT's bytes; refused for room, the PUT's link is left.
  Writing turn_for_put(const Upload& upload);
  bool claim_link(const Link& link, const std::string& token, const char* method, const std::string& client);
  // Removes at most `most` lapsed links, the longest lapsed first, found by their expiry's
  // key; gives how many went. The caller holds the writer's turn.
  std::int64_t sweep_links_locked(std::int64_t now, std::int64_t most);

  std::string path_;
  std::optional<std::filesystem::path> scratch_dir_;  // for ":memory:"; removed with the Store
  // The stored copies of files' bytes, and the uploads' spools, which are named into it.
  // A copy is named by a row only once flushed, and removed only once no committed row
  // names it.
  std::optional<FileBytes> bytes_;
  // Locks, in the order they may be taken, each only while holding none that comes after
  // it: the writer's turn (turns_), which every use of db_ holds; then the uploads under
  // way's own; then attempts_mutex_, readers_mutex_ or seen_mutex_, during which nothing
  // else is taken or waited for. A write waiting for its shared commit holds none of them.
  WriteTurns turns_;
  sqlite3* db_ = nullptr;  // the one writing connection
  // The transaction open on db_ that writes share until one of them commits it; used only
  // with the writer's turn.
  std::shared_ptr<Group> group_;
  // What the last few commits cost, the cheapest of which (the flush itself, not the pages
  // a large transaction writes) bounds how long writes go on sharing the next.
  std::array<std::chrono::steady_clock::duration, 8> commit_costs_{};
  std::size_t next_cost_ = 0;
  std::chrono::steady_clock::duration sharing_window() const {
    return *std::min_element(commit_costs_.begin(), commit_costs_.end());
  }
  // Last-seen times noted by authenticate, by device, not yet written: taken last, for a
  // moment, with or without the writer's turn.
  std::mutex seen_mutex_;
  std::map<std::string, std::int64_t> seen_;
  std::mutex readers_mutex_;
  std::vector<sqlite3*> idle_readers_;
  Limits limits_;
  std::set<std::string> invites_;
  Bytes secret_;  // keys the made-up salts of unknown e-mails
  std::shared_ptr<UploadsUnderWay> uploads_under_way_;  // shared with the Uploads it gave
  // The data folder's disk: its reserve and what is promised on it, shared with the Uploads
  // it gave, which hold their promises.
  std::shared_ptr<DiskRoom> disk_;
  // The links of the downloads under way: each serves one download at a time, and is spent
  // when that download is served (Download::served).
  std::mutex downloads_mutex_;
  std::set<Bytes> downloads_under_way_;
  // Held for every use of the logs below, and taken last: nothing else is waited for
  // while it is held, so a failed login never waits for a writer, nor a writer for it.
  std::mutex attempts_mutex_;
  // Failed logins of an account are kept exactly, by its id: accounts are few enough to
  // keep them all (one entry each at most, only while a failure is inside the window), so
  // a flood of other e-mails can neither raise an account's count nor erase it. Only
  // e-mails without an account go to the bounded log with its sketch; they have no right
  // password for the sketch's sharing to refuse.
  ExactAttemptLog failed_by_account_;
  AttemptLog failed_by_email_, failed_by_client_, registered_by_client_, registered_by_network_;
};

}  // namespace plavo_sync
