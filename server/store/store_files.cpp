// The Store's files: announcements, the file-store links and the uploads and downloads they
// serve, completion, deletion and the sweep of lapsed uploads. The order the locks are taken
// in is at the Store's members in store.hpp.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "store/store_db.hpp"

namespace plavo_sync {
namespace {

// Lapsed links a spend removes beside its own: a few, found by their expiry's key, so that
// a spend stays short however many lapsed, and links lapse away as fast as they are spent.
constexpr std::int64_t kLinksSweptPerSpend = 4;
// Lapsed links the sweep removes in one turn of the writer: a few milliseconds of it.
constexpr std::int64_t kLinksSweptPerTurn = 256;

}  // namespace

std::optional<std::string> Store::upload(const Caller& caller, const std::string& file_id, std::int64_t size,
                                         const Bytes& key_id) {
  auto w = writing(Writer{caller.account_id, caller.client});
  const auto now = now_ms();
  account_of(db_, caller);
  std::optional<bool> complete;
  sweep_locked(w, caller.account_id, now);
  {
    Stmt s(db_, "SELECT complete FROM files WHERE account_id = ?1 AND file_id = ?2");
    s.text(1, caller.account_id).text(2, file_id);
    if (s.step()) complete = s.col_int(0) != 0;
  }
  if (complete.value_or(false)) {
    w.keep();  // what the sweep removed
    return std::nullopt;
  }
  if (size > kMaxFileBytes) throw Refused(Refusal::file_too_large);
  Tx tx(db_);
  if (complete) {
    // A new announcement of an unfinished upload: the bytes already in the store stay, and
    // /complete compares them with what was announced last. The spool of an earlier PUT
    // stops counting unless that PUT still writes; one that begins later counts anew.
    Stmt up(db_,
            "UPDATE files SET size = ?3, key_id = ?4, announced_at = ?5, spool_bytes = spool_bytes * ?6 "
            "WHERE account_id = ?1 AND file_id = ?2");
    up.text(1, caller.account_id).text(2, file_id).integer(3, size).blob(4, key_id).integer(5, now);
    up.integer(6, uploads_under_way_->contains(caller.account_id, file_id) ? 1 : 0).run();
  } else {
    Stmt ins(db_,
             "INSERT INTO files (account_id, file_id, size, key_id, complete, stored_bytes, announced_at) "
             "VALUES (?1, ?2, ?3, ?4, 0, NULL, ?5)");
    ins.text(1, caller.account_id).text(2, file_id).integer(3, size).blob(4, key_id).integer(5, now).run();
  }
  {
    // One upload link per file: the one given last. An earlier one still unspent would
    // begin a PUT of a size no longer announced.
    Stmt earlier(db_, "DELETE FROM links WHERE account_id = ?1 AND file_id = ?2 AND method = 'PUT'");
    earlier.text(1, caller.account_id).text(2, file_id).run();
  }
  std::string token = new_token();
  Stmt link(db_,
            "INSERT INTO links (hash, account_id, file_id, method, size, expires_at, device_id) "
            "VALUES (?1, ?2, ?3, 'PUT', ?4, ?5, ?6)");
  link.blob(1, sha256(token)).text(2, caller.account_id).text(3, file_id).integer(4, size);
  link.integer(5, now + limits_.link_ttl_ms).text(6, caller.device_id).run();
  // With the file's row and its link counted, and the account's other unfinished uploads
  // holding their share too, so that several announcements cannot each fit and together
  // pass the quota (the ones whose link had lapsed went above).
  check_room_for_file(db_, caller.account_id, file_id, size, limits_.quota_bytes);
  const DiskRoom::Promise room = promise_disk_room(size + kFileRowBytes, caller.account_id);
  tx.commit();
  w.keep();
  return token;
}

struct Store::Link {
  std::string account_id, file_id;
  std::int64_t size = 0;
  std::string device_id;  // empty for a link made before links named their device
  std::int64_t expires_at = 0;
};

std::optional<Store::Link> Store::live_link(const std::string& token, const char* method) {
  Reader r(*this);
  Stmt s(r.db(),
         "SELECT account_id, file_id, size, device_id, expires_at FROM links "
         "WHERE hash = ?1 AND method = ?2 AND expires_at > ?3");
  s.blob(1, sha256(token)).text(2, method).integer(3, now_ms());
  if (!s.step()) return std::nullopt;
  return Link{s.col_text(0), s.col_text(1), s.col_int(2), s.col_text(3), s.col_int(4)};
}

bool Store::claim_link(const Link& link, const std::string& token, const char* method, const std::string& client) {
  auto w = writing(Writer{link.account_id, client});
  const auto now = now_ms();
  Tx tx(db_);
  sweep_links_locked(now, kLinksSweptPerSpend);
  // Still there and live: of two requests that found the same link, the one that comes
  // here second finds it gone; and one that lapsed meanwhile stays for the sweep, which
  // may not have come to it yet.
  // A PUT's link is only looked at here: it is spent with the bytes it brought, when they are
  // stored, so that a body cut or abandoned leaves it for the retry. Meanwhile the upload
  // under way keeps any other request of the same link out (find_store_put).
  const bool put = std::string_view(method) == "PUT";
  Stmt claim(db_, put ? "SELECT 1 FROM links WHERE hash = ?1 AND method = ?2 AND expires_at > ?3"
                      : "DELETE FROM links WHERE hash = ?1 AND method = ?2 AND expires_at > ?3");
  claim.blob(1, sha256(token)).text(2, method).integer(3, now);
  const bool claimed = put ? claim.step() : (claim.run(), sqlite3_changes(db_) == 1);
  if (claimed && put) {
    // The spool the PUT now writes holds up to the link's size on disk until its bytes are
    // stored, whatever the file is announced as meanwhile.
    Stmt spool(db_, "UPDATE files SET spool_bytes = ?3 WHERE account_id = ?1 AND file_id = ?2 AND complete = 0");
    spool.text(1, link.account_id).text(2, link.file_id).integer(3, link.size).run();
  }
  tx.commit();
  w.keep();
  return claimed;
}

std::int64_t Store::sweep_links_locked(std::int64_t now, std::int64_t most) {
  Stmt s(db_, "DELETE FROM links WHERE hash IN (SELECT hash FROM links WHERE expires_at <= ?1 ORDER BY expires_at LIMIT ?2)");
  s.integer(1, now).integer(2, most).run();
  return sqlite3_changes(db_);
}

Upload::Upload(std::shared_ptr<UploadsUnderWay> under_way, std::string account_id, std::string file_id,
               std::int64_t size, const Bytes& link_hash)
    : under_way_(std::move(under_way)), account_id_(std::move(account_id)), file_id_(std::move(file_id)), size_(size) {
  added_ = under_way_->add(account_id_, file_id_, link_hash);
}

Upload::~Upload() {
  if (added_ == UnderWay::counted) under_way_->remove(account_id_, file_id_);
  if (fd_ >= 0) ::close(fd_);
}

bool Upload::write(std::string_view bytes) {
  if (written_ + static_cast<std::int64_t>(bytes.size()) > size_) {
    overflowed_ = true;
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      write_errno_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += n;
    room_.written(n);
  }
  return true;
}

namespace {

// Fills `length` bytes at `out` from the file at `at`; false when the file gives less.
bool read_at(int fd, char* out, std::size_t length, std::int64_t at) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, at + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::shared_ptr<Upload> Store::begin_store_put(const std::string& token, const std::string& client) {
  auto upload = find_store_put(token, client);
  claim_store_put(*upload, token);
  return upload;
}

std::shared_ptr<Upload> Store::find_store_put(const std::string& token, const std::string& client) {
  const std::optional<Link> link = live_link(token, "PUT");
  if (!link) throw Refused(Refusal::file_not_found);
  // Counted as under way before the link is spent, so that no sweep comes between the two
  // and takes the file its link was still live for.
  std::shared_ptr<Upload> upload(
      new Upload(uploads_under_way_, link->account_id, link->file_id, link->size, sha256(token)));
  // One PUT of a file at a time, each with a spool as large as the file: a second waits
  // for the first to end, its link kept for then, whether it came with another link or
  // with the very one the first writes with (which is spent only once its bytes are
  // stored, so a first PUT cut short leaves it to the second's retry).
  if (upload->added_ != UnderWay::counted) throw busy();
  upload->device_id_ = link->device_id;
  upload->client_ = client;
  upload->link_hash_ = sha256(token);
  upload->link_expires_at_ = link->expires_at;
  return upload;
}

void Store::claim_store_put(Upload& upload, const std::string& token) {
  // Before the spool takes any of it, and held as it comes: uploads under way count by what
  // they have still to write.
  upload.room_ = promise_disk_room(upload.size_, upload.account_id_);
  Link link{upload.account_id_, upload.file_id_, upload.size_, upload.device_id_, upload.link_expires_at_};
  if (!claim_link(link, token, "PUT", upload.client_)) throw Refused(Refusal::file_not_found);
  upload.fd_ = bytes_->open_spool();
  if (upload.fd_ < 0) {
    throw std::runtime_error("cannot open an upload spool in " + bytes_->dir().string() + ": " + std::strerror(errno));
  }
}

void Store::finish_store_put(Upload& upload) {
  if (upload.failed_) {
    // The disk filled all the same (something else took the room promised): refused as full.
    if (upload.write_errno_ == ENOSPC || upload.write_errno_ == EDQUOT) throw Refused(Refusal::insufficient_storage);
    throw std::runtime_error(std::string("cannot write an upload spool: ") + std::strerror(upload.write_errno_));
  }
  // Not spent: its link stays for a body that comes whole.
  if (upload.overflowed_ || upload.written_ != upload.size_) throw Refused(Refusal::upload_mismatch);
  // The bytes become a copy of their own, flushed, before the writer's turn is asked for:
  // the turn then only names the copy in the file's row. Copied into the database under
  // the turn, 25 MiB kept every other account's pushes and sign-ins waiting for as long.
  const std::int64_t stored_id = new_stored_id();
  bytes_->keep(upload.fd_, upload.size_, stored_id);
  std::optional<std::int64_t> replaced;  // the copy of an earlier PUT, which the row named until now
  try {
    auto w = turn_for_put(upload);
    Tx tx(db_);
    if (!upload.device_id_.empty()) {
      // The device that asked for the link was revoked while its body came: nothing stored.
      Stmt d(db_, "SELECT 1 FROM devices WHERE id = ?1 AND revoked_at IS NULL");
      d.text(1, upload.device_id_);
      if (!d.step()) throw Refused(Refusal::file_not_found);
    }
    {
      Stmt s(db_,
             "SELECT stored_id FROM files WHERE account_id = ?1 AND file_id = ?2 AND complete = 0 "
             "AND stored_bytes IS NOT NULL");
      s.text(1, upload.account_id_).text(2, upload.file_id_);
      if (s.step()) replaced = s.col_int(0);
    }
    Stmt up(db_,
            "UPDATE files SET stored_bytes = ?3, stored_id = ?4, spool_bytes = 0 "
            "WHERE account_id = ?1 AND file_id = ?2 AND complete = 0");
    up.text(1, upload.account_id_).text(2, upload.file_id_).integer(3, upload.size_).integer(4, stored_id).run();
    if (sqlite3_changes(db_) != 1) throw Refused(Refusal::file_not_found);  // deleted or completed meanwhile
    // The link is spent with the bytes it brought (gone already when the file was announced
    // anew meanwhile, or swept once it lapsed).
    Stmt spend(db_, "DELETE FROM links WHERE hash = ?1 AND method = 'PUT'");
    spend.blob(1, upload.link_hash_).run();
    tx.commit();
    if (replaced) w.remove_after_commit(*replaced);
    w.keep();
  } catch (...) {
    bytes_->remove(stored_id);  // no committed row names it
    throw;
  }
}

Store::Writing Store::turn_for_put(const Upload& upload) {
  // Refused for room, the request is not served, and its link, spent only once the bytes
  // are stored, is still there for the retry.
  return writing(Writer{upload.account_id_, upload.client_});
}

void Store::complete(const Caller& caller, const std::string& file_id) {
  auto w = writing(Writer{caller.account_id, caller.client});
  account_of(db_, caller);
  std::int64_t size = 0;
  {
    Stmt s(db_, "SELECT complete, size, stored_bytes FROM files WHERE account_id = ?1 AND file_id = ?2");
    s.text(1, caller.account_id).text(2, file_id);
    if (!s.step()) throw Refused(Refusal::upload_missing);
    if (s.col_int(0) != 0) return;  // completing twice changes nothing
    if (s.col_null(2)) throw Refused(Refusal::upload_missing);
    if (s.col_int(2) != s.col_int(1)) throw Refused(Refusal::stored_size_differs);
    size = s.col_int(1);
  }
  check_room_for_file(db_, caller.account_id, file_id, size, limits_.quota_bytes);  // where the bytes start to count
  Tx tx(db_);
  Stmt up(db_, "UPDATE files SET complete = 1 WHERE account_id = ?1 AND file_id = ?2");
  up.text(1, caller.account_id).text(2, file_id).run();
  change_used(db_, caller.account_id, size);
  tx.commit();
  w.keep();
}

std::string Store::download_link(const Caller& caller, const std::string& file_id) {
  auto w = writing(Writer{caller.account_id, caller.client});
  account_of(db_, caller);
  std::int64_t size = 0;
  {
    Stmt s(db_, "SELECT size FROM files WHERE account_id = ?1 AND file_id = ?2 AND complete = 1");
    s.text(1, caller.account_id).text(2, file_id);
    if (!s.step()) throw Refused(Refusal::file_not_found);
    size = s.col_int(0);
  }
  Tx tx(db_);
  const std::int64_t used_before = used_of(db_, caller.account_id);
  {
    // The device's oldest links for the file beyond the few it may hold go.
    Stmt oldest(db_,
                "DELETE FROM links WHERE hash IN (SELECT hash FROM links WHERE account_id = ?1 AND file_id = ?2 "
                "AND device_id = ?3 AND method = 'GET' ORDER BY expires_at DESC LIMIT -1 OFFSET ?4)");
    oldest.text(1, caller.account_id).text(2, file_id).text(3, caller.device_id);
    oldest.integer(4, kLinksPerDeviceAndFile - 1).run();
  }
  // The expiry orders the device's links for the file, oldest first, and the table keeps no
  // other order: a link asked for within the same millisecond as the one before expires a
  // millisecond after it, so that the oldest is always the one that gives way.
  std::int64_t expires_at = now_ms() + limits_.link_ttl_ms;
  {
    Stmt newest(db_,
                "SELECT MAX(expires_at) FROM links WHERE account_id = ?1 AND file_id = ?2 AND device_id = ?3 "
                "AND method = 'GET'");
    newest.text(1, caller.account_id).text(2, file_id).text(3, caller.device_id);
    if (newest.step() && !newest.col_null(0)) expires_at = std::max(expires_at, newest.col_int(0) + 1);
  }
  std::string token = new_token();
  Stmt link(db_,
            "INSERT INTO links (hash, account_id, file_id, method, size, expires_at, device_id) "
            "VALUES (?1, ?2, ?3, 'GET', ?4, ?5, ?6)");
  link.blob(1, sha256(token)).text(2, caller.account_id).text(3, file_id).integer(4, size);
  link.integer(5, expires_at).text(6, caller.device_id).run();
  // A link that took the place of one of the device's costs nothing more, and goes through
  // whatever the usage. One that adds to it is refused once the usage has passed the quota:
  // an account at its quota exactly still gets a link at a time to read its files by, and
  // holds at most one link beyond its quota.
  const std::int64_t used_after = used_of(db_, caller.account_id);
  if (used_after > used_before && used_before + held_by_uploads(db_, caller.account_id) > limits_.quota_bytes) {
    throw Refused(Refusal::quota_exceeded);
  }
  tx.commit();
  w.keep();
  return token;
}

bool Store::has_download_link(const std::string& token) { return live_link(token, "GET").has_value(); }

std::shared_ptr<Download> Store::store_get(const std::string& token, const std::string& client) {
  (void)client;
  const std::optional<Link> link = live_link(token, "GET");
  if (!link) throw Refused(Refusal::file_not_found);
  Bytes hash = sha256(token);
  {
    std::lock_guard lock(downloads_mutex_);
    if (!downloads_under_way_.insert(hash).second) throw Refused(Refusal::file_not_found);
  }
  // Given back unless a Download takes it over.
  struct Taken {
    Store& store;
    const Bytes* hash;
    ~Taken() {
      if (!hash) return;
      std::lock_guard lock(store.downloads_mutex_);
      store.downloads_under_way_.erase(*hash);
    }
  } taken{*this, &hash};
  // Looked up again now that it is ours: a download of it may have been served, spending it,
  // and ended between the first look and the taking.
  if (!live_link(token, "GET")) throw Refused(Refusal::file_not_found);
  Reader r(*this);
  Stmt s(r.db(), "SELECT size, stored_id FROM files WHERE account_id = ?1 AND file_id = ?2 AND complete = 1");
  s.text(1, link->account_id).text(2, link->file_id);
  if (!s.step()) throw Refused(Refusal::file_not_found);
  const int fd = bytes_->open(s.col_int(1));
  if (fd < 0) {
    // Gone between the look and the opening: the file was deleted, or stored anew, meanwhile.
    if (errno == ENOENT) throw Refused(Refusal::file_not_found);
    throw std::runtime_error("cannot open the bytes of file " + link->file_id + ": " + std::strerror(errno));
  }
  std::shared_ptr<Download> download(
      new Download(*this, link->account_id, link->file_id, link->device_id, s.col_int(0), s.col_int(1), fd, hash));
  taken.hash = nullptr;
  return download;
}

Download::~Download() {
  ::close(fd_);
  std::lock_guard lock(store_.downloads_mutex_);
  store_.downloads_under_way_.erase(link_hash_);
}

void Download::served() {
  // A short write in a turn of upkeep, which is never refused for room: a download already
  // served must not leave its link for another. Lapsed links go beside it, as beside every
  // link spent.
  auto w = store_.writing_for_upkeep();
  Tx tx(store_.db_);
  store_.sweep_links_locked(now_ms(), kLinksSweptPerSpend);
  Stmt del(store_.db_, "DELETE FROM links WHERE hash = ?1 AND method = 'GET'");
  del.blob(1, link_hash_).run();
  tx.commit();
  w.keep();
}

std::string Download::read(std::int64_t offset) {
  if (offset < 0 || offset >= size_) return {};
  {
    Store::Reader r(store_);
    // One statement, and no more: the read transaction ends with it.
    Stmt s(r.db(),
           "SELECT 1 FROM files f WHERE f.account_id = ?1 AND f.file_id = ?2 AND f.complete = 1 AND f.stored_id = ?3 "
           "AND (?4 = '' OR EXISTS (SELECT 1 FROM devices d WHERE d.id = ?4 AND d.revoked_at IS NULL))");
    s.text(1, account_id_).text(2, file_id_).integer(3, stored_id_).text(4, device_id_);
    // Deleted, or deleted and stored anew, or the device that asked for it revoked meanwhile.
    if (!s.step()) throw Refused(Refusal::file_not_found);
  }
  // To the end of the piece that holds `offset`, so that pieces fall where they did.
  const std::int64_t end = std::min(size_, (offset / kFilePieceBytes + 1) * kFilePieceBytes);
  std::string piece(static_cast<std::size_t>(end - offset), '\0');
  if (!read_at(fd_, piece.data(), piece.size(), offset)) {
    throw std::runtime_error("file " + file_id_ + " lacks its bytes at " + std::to_string(offset));
  }
  return piece;
}

void Store::delete_file(const Caller& caller, const std::string& file_id) {
  auto w = writing(Writer{caller.account_id, caller.client});
  account_of(db_, caller);
  Tx tx(db_);
  std::int64_t counted = 0;  // what the file adds to the usage: its size once completed
  std::optional<std::int64_t> copy;
  {
    Stmt s(db_, "SELECT complete, size, stored_id, stored_bytes IS NOT NULL FROM files WHERE account_id = ?1 AND file_id = ?2");
    s.text(1, caller.account_id).text(2, file_id);
    if (!s.step()) throw Refused(Refusal::file_not_found);
    if (s.col_int(0) != 0) counted = s.col_int(1);
    if (s.col_int(3) != 0) copy = s.col_int(2);
  }
  Stmt del(db_, "DELETE FROM files WHERE account_id = ?1 AND file_id = ?2");
  del.text(1, caller.account_id).text(2, file_id).run();
  change_used(db_, caller.account_id, -counted);
  {
    Stmt links(db_, "DELETE FROM links WHERE account_id = ?1 AND file_id = ?2");
    links.text(1, caller.account_id).text(2, file_id).run();
  }
  tx.commit();
  if (copy) w.remove_after_commit(*copy);
  w.keep();
}

std::int64_t Store::sweep_uploads() {
  // Space came back since the reserve gave some of it: it is made whole again.
  disk_->restore_reserve();
  keep_pages_in_reserve();
  std::int64_t swept = 0;
  {
    auto w = writing_for_upkeep();
    swept = sweep_locked(w, std::nullopt, now_ms());
    w.keep();
  }
  for (;;) {
    auto w = writing_for_upkeep();
    Tx tx(db_);
    const std::int64_t links = sweep_links_locked(now_ms(), kLinksSweptPerTurn);
    tx.commit();
    w.keep();
    if (links < kLinksSweptPerTurn) break;
  }
  return swept;
}

std::int64_t Store::sweep_locked(Writing& w, const std::optional<std::string>& account_id, std::int64_t now) {
  // An unfinished upload lives as long as its upload link: announced_at is when that link
  // was made, and it lapses link_ttl_ms later. One that a PUT is still writing stays until
  // that PUT is over, however long it takes; no new PUT can begin on it, since its link
  // has lapsed. Its download links cannot exist yet.
  std::vector<std::pair<std::string, std::string>> lapsed;
  std::vector<std::int64_t> copies;  // of the lapsed ones that had bytes
  {
    Stmt s(db_, account_id
                    ? "SELECT account_id, file_id, stored_id, stored_bytes IS NOT NULL FROM files "
                      "WHERE account_id = ?2 AND complete = 0 AND announced_at <= ?1"
                    : "SELECT account_id, file_id, stored_id, stored_bytes IS NOT NULL FROM files "
                      "WHERE complete = 0 AND announced_at <= ?1");
    s.integer(1, now - limits_.link_ttl_ms);
    if (account_id) s.text(2, *account_id);
    while (s.step()) {
      std::string account = s.col_text(0), file = s.col_text(1);
      // An Upload counts itself in before it spends its link, and a link is spent under
      // the writer's turn (which the caller holds) only while it is live. A file is swept only once
      // its last link has lapsed, so an Upload that counts itself in after this look finds
      // its link gone and ends there.
      if (uploads_under_way_->contains(account, file)) continue;
      lapsed.emplace_back(std::move(account), std::move(file));
      if (s.col_int(3) != 0) copies.push_back(s.col_int(2));
    }
  }
  if (lapsed.empty()) return 0;
  Tx tx(db_);
  {
    // With the file its links go, lapsed as its upload link is, so that they stop counting
    // now rather than when the sweep of links comes to them.
    Stmt del(db_, "DELETE FROM files WHERE account_id = ?1 AND file_id = ?2");
    Stmt links(db_, "DELETE FROM links WHERE account_id = ?1 AND file_id = ?2");
    for (const auto& [account, file] : lapsed) {
      del.text(1, account).text(2, file).run();
      del.reset();
      links.text(1, account).text(2, file).run();
      links.reset();
    }
  }
  tx.commit();
  for (const std::int64_t copy : copies) w.remove_after_commit(copy);
  return static_cast<std::int64_t>(lapsed.size());
}

}  // namespace plavo_sync
