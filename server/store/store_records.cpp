// The Store's records: push, the pages of the feed, and the usage they count. The order the
// locks are taken in is at the Store's members in store.hpp.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/base64.hpp"
#include "store/store_db.hpp"

namespace plavo_sync {

void Store::check_writer_room(const Caller& caller) const {
  if (turns_.has_room(Writer{caller.account_id, caller.client})) return;
  throw busy();
}

std::int64_t Store::used_bytes(const Caller& caller) {
  Reader r(*this);
  return account_of(r.db(), caller).used_bytes;
}

std::vector<PushResult> Store::push(const Caller& caller, const std::vector<PushItem>& items) {
  auto w = writing(Writer{caller.account_id, caller.client});
  AccountRow a = account_of(db_, caller);
  for (const auto& item : items) {
    // Records sealed under another data key would be unreadable to every other device.
    if (!constant_time_equal(item.key_id, a.key_id)) throw Refused(Refusal::recovery_mismatch);
  }
  Tx tx(db_);
  const std::int64_t used_before = a.used_bytes;
  std::int64_t used_after = used_before;
  std::int64_t counter = a.version;
  std::vector<PushResult> results;
  results.reserve(items.size());
  // Prepared once for the batch: preparing them per item was a fifth of the server's time
  // on a push of 500 records.
  Stmt select(db_, "SELECT version, LENGTH(ciphertext) FROM records WHERE account_id = ?1 AND record_id = ?2");
  Stmt ins(db_, "INSERT INTO records (account_id, record_id, version, deleted, ciphertext) VALUES (?1, ?2, ?3, 0, ?4)");
  Stmt up(db_, "UPDATE records SET version = ?3, deleted = ?4, ciphertext = ?5 WHERE account_id = ?1 AND record_id = ?2");
  for (const auto& item : items) {
    std::optional<std::int64_t> current;
    std::int64_t current_bytes = 0;
    select.text(1, a.id).text(2, item.record_id);
    if (select.step()) {
      current = select.col_int(0);
      current_bytes = select.col_int(1);
    }
    select.reset();
    const std::int64_t cur = current.value_or(0);
    PushResult r{item.record_id, "", cur};
    if (!item.deleted && item.ciphertext.empty()) {
      r.status = "invalid";
    } else if (!item.deleted && static_cast<std::int64_t>(item.ciphertext.size()) > kMaxRecordBytes) {
      r.status = "too_large";
    } else if (!current) {
      if (item.base_version != 0) {
        r.status = "conflict";  // the client pushes it again as a new record
      } else if (item.deleted) {
        r.status = "accepted";  // nothing to delete, nothing for the feed
      } else {
        r.status = "accepted";
        r.version = ++counter;
        ins.text(1, a.id).text(2, item.record_id).integer(3, r.version).blob(4, item.ciphertext).run();
        ins.reset();
        used_after += record_cost(item.record_id, static_cast<std::int64_t>(item.ciphertext.size()));
      }
    } else if (item.base_version == cur) {
      r.status = "accepted";
      r.version = ++counter;
      up.text(1, a.id).text(2, item.record_id).integer(3, r.version).integer(4, item.deleted ? 1 : 0);
      up.blob(5, item.deleted ? Bytes() : item.ciphertext).run();
      up.reset();
      // The row stays, deleted or not: only its ciphertext comes and goes.
      used_after += (item.deleted ? 0 : static_cast<std::int64_t>(item.ciphertext.size())) - current_bytes;
    } else {
      r.status = "conflict";
    }
    results.push_back(std::move(r));
  }
  // A batch that frees space always goes through, even over a lowered quota. One that adds
  // must fit beside the account's unfinished uploads, as they fit beside each other.
  if (used_after > used_before && used_after + held_by_uploads(db_, a.id) > limits_.quota_bytes) {
    throw Refused(Refusal::quota_exceeded);
  }
  // Promised until the commit that writes them is flushed, so that the pushes sharing it
  // are counted while their pages are not on the disk yet.
  DiskRoom::Promise room;
  if (used_after > used_before) room = promise_disk_room(used_after - used_before, a.id);
  Stmt v(db_, "UPDATE accounts SET version = ?2, used_bytes = ?3 WHERE id = ?1");
  v.text(1, a.id).integer(2, counter).integer(3, used_after).run();
  tx.commit();
  w.keep();
  return results;
}

std::string Store::pull(const Caller& caller, std::int64_t after, std::int64_t limit, std::size_t max_bytes,
                        const std::function<bool(std::size_t bytes)>& take_room) {
  Reader reader(*this);
  // The account's counter and the rows come from one snapshot, so a push committed
  // meanwhile cannot put a version in the page that the counter does not cover.
  ReadTx snapshot(reader.db());
  AccountRow a = account_of(reader.db(), caller);
  // A cursor above the highest version comes from another feed (a server that lost its
  // data); one below the horizon may have missed deletions dropped by compaction. A cursor
  // at or below 0 asks for everything, which can always be served.
  if (after > a.version || (after > 0 && after < a.horizon)) throw Refused(Refusal::resync_required);
  const std::string head = "{\"records\":[";
  // The page must close within the bound too: the tail comes after the last item.
  constexpr std::size_t kTail = sizeof("],\"has_more\":false}") - 1;
  const std::size_t bound = std::min(max_bytes, kMaxPageJsonBytes);
  constexpr std::string_view kId = "{\"record_id\":", kVersion = ",\"version\":", kCiphertext = ",\"ciphertext\":\"";
  const auto end_of = [](bool deleted) -> std::string_view {
    return deleted ? "\",\"deleted\":true}" : "\",\"deleted\":false}";
  };
  // The item's text is written out rather than built as a JSON value and dumped: the value
  // cost a third of a page's time. Members in the protocol's order, as ojson gives them;
  // only the record id can need escaping.
  const auto item_bytes = [&](std::int64_t count, const std::string& id, const std::string& version, bool deleted,
                              std::size_t ciphertext_bytes) {
    return (count > 0 ? 1 : 0) + kId.size() + id.size() + kVersion.size() + version.size() + kCiphertext.size() +
           (ciphertext_bytes + 2) / 3 * 4 + end_of(deleted).size();
  };
  // The page's length, from the rows' lengths first (SQLite reads a blob's length without
  // its bytes): its buffer is made once at that, so that what it holds is its text, not a
  // doubling string's up to twice that.
  std::size_t length = head.size() + kTail;
  {
    Stmt sizes(reader.db(),
               "SELECT record_id, version, deleted, length(ciphertext) FROM records WHERE account_id = ?1 AND "
               "version > ?2 ORDER BY version");
    sizes.text(1, a.id).integer(2, after);
    for (std::int64_t planned = 0; sizes.step(); ++planned) {
      const std::size_t item = item_bytes(planned, nlohmann::ordered_json(sizes.col_text(0)).dump(),
                                          std::to_string(sizes.col_int(1)), sizes.col_int(2) != 0,
                                          static_cast<std::size_t>(sizes.col_int(3)));
      if (planned == limit || (planned > 0 && length + item > bound)) break;
      length += item;
    }
  }
  Stmt s(reader.db(),
         "SELECT record_id, version, deleted, ciphertext FROM records WHERE account_id = ?1 AND version > ?2 "
         "ORDER BY version");
  s.text(1, a.id).integer(2, after);
  std::string out;
  out.reserve(length);
  out = head;
  std::int64_t count = 0;
  bool has_more = false;
  // Rows are read one at a time, each written straight onto the page once it is known to
  // fit, so the buffer made above is never outgrown.
  while (s.step()) {
    const std::string id = nlohmann::ordered_json(s.col_text(0)).dump();
    const std::string version = std::to_string(s.col_int(1));
    const std::string_view ciphertext = s.col_view(3);
    const bool deleted = s.col_int(2) != 0;
    const std::size_t item = item_bytes(count, id, version, deleted, ciphertext.size());
    if (count == limit || (count > 0 && out.size() + item + kTail > bound)) {
      has_more = true;
      break;
    }
    // Room is taken as the page is made, never ahead: a page cut short at what its holder's
    // share allows, so that a small page costs only what it is.
    if (take_room && !take_room(item + (count == 0 ? head.size() + kTail : 0))) {
      if (count == 0) throw busy();
      // What the buffer was made for beyond the items its room let in goes with it: the
      // page moves to one that holds only them and its tail.
      std::string fitted;
      fitted.reserve(out.size() + kTail);
      fitted = out;
      out.swap(fitted);
      has_more = true;
      break;
    }
    if (count > 0) out.push_back(',');
    out += kId;
    out += id;
    out += kVersion;
    out += version;
    out += kCiphertext;
    base64_append(out, ciphertext);
    out += end_of(deleted);
    ++count;
  }
  out += has_more ? "],\"has_more\":true}" : "],\"has_more\":false}";
  return out;
}

}  // namespace plavo_sync
