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
  Stmt s(reader.db(),
         "SELECT record_id, version, deleted, ciphertext FROM records WHERE account_id = ?1 AND version > ?2 "
         "ORDER BY version");
  s.text(1, a.id).integer(2, after);
  const std::string head = "{\"records\":[";
  std::string out = head;
  std::int64_t count = 0;
  bool has_more = false;
  // Rows are read one at a time, each written straight onto the page and taken off
  // again when it does not fit, so a page holds at most one item more than it sends.
  while (s.step()) {
    const std::size_t before = out.size();
    if (count > 0) out.push_back(',');
    // The item's text is written out rather than built as a JSON value and dumped: the
    // value cost a third of a page's time. Members in the protocol's order, as ojson
    // gives them; only the record id can need escaping.
    out += "{\"record_id\":";
    out += nlohmann::ordered_json(s.col_text(0)).dump();
    out += ",\"version\":";
    out += std::to_string(s.col_int(1));
    out += ",\"ciphertext\":\"";
    base64_append(out, s.col_view(3));
    out += s.col_int(2) != 0 ? "\",\"deleted\":true}" : "\",\"deleted\":false}";
    // The page must close within the bound too: the tail comes after the item.
    constexpr std::size_t kTail = sizeof("],\"has_more\":false}") - 1;
    if (count == limit || (count > 0 && out.size() + kTail > std::min(max_bytes, kMaxPageJsonBytes))) {
      out.resize(before);
      has_more = true;
      break;
    }
    // Room is taken as the page is made, never ahead: a page cut short at what its holder's
    // share allows, so that a small page costs only what it is.
    if (take_room && !take_room(out.size() - before + (count == 0 ? head.size() + kTail : 0))) {
      if (count == 0) throw busy();
      out.resize(before);
      has_more = true;
      break;
    }
    ++count;
  }
  out += has_more ? "],\"has_more\":true}" : "],\"has_more\":false}";
  return out;
}

}  // namespace plavo_sync
