// The record feed: pages after a cursor, batches of pushed records, and the usage figure.
#include "api/routes.hpp"
#include "api/wire.hpp"

namespace plavo_sync {
namespace {

// Caps both directions: the records in one push and the limit a pull may ask for.
constexpr std::size_t kMaxBatch = 500;
constexpr std::size_t kMaxRecordId = 256;

// Throws on the first bad field, which refuses the whole push, since the items are all read before
// the store is called.
PushItem read_item(const json& item) {
  if (!item.is_object()) throw invalid("records");
  PushItem p;
  p.record_id = read_string(item, "record_id", kMaxRecordId);
  if (p.record_id.empty()) throw invalid("record_id");
  p.base_version = read_int(item, "base_version", 0, INT64_MAX);
  p.key_id = read_bytes(item, "key_id", 16, 16);
  // Any length is read; a live record over the record limit is answered "too_large" in
  // its result rather than failing the whole batch.
  p.ciphertext = read_bytes(item, "ciphertext", 0, SIZE_MAX);
  p.deleted = read_bool(item, "deleted");
  return p;
}

}  // namespace

void add_record_routes(Router& router, App& app) {
  Store& store = app.store;

  on_paged(router, "/v1/sync/records", [&store](const Request& req, Response& res) {
    const Caller& caller = req.caller();
    // A missing parameter and one that does not parse both end up as nullopt and get the same
    // refusal. A first pull must therefore still send a cursor.
    auto after = req.has_param("after") ? parse_decimal(req.get_param_value("after")) : std::nullopt;
    if (!after) throw invalid("after");
    auto limit = req.has_param("limit") ? parse_decimal(req.get_param_value("limit")) : std::nullopt;
    // There is no default: the limit must be given and lie within 1 to 500, so 0 and 501 are
    // refused rather than clamped.
    if (!limit || *limit < 1 || *limit > static_cast<std::int64_t>(kMaxBatch)) throw invalid("limit");
    // The store returns the page as finished JSON text, bounded by a byte limit as well as the
    // record count.
    send_json_text(res, 200, store.pull(caller, *after, *limit, kMaxPageJsonBytes, req.grow_answer));
  }, bearer_gate(store));

  on_body(router, "POST", "/v1/sync/records", kRecordsBodyLimit, "batch_too_large",
          [&store](const Request& req, const std::string& raw, Response& res) {
            const Caller& caller = req.caller();
            // The item cap goes into the parser too, with the error code to use for it.
            const json body = parse_body(raw, JsonWidth{.items = kMaxBatch, .too_many_items = "batch_too_large"}, req.grow_held);
            const json& records = read_array(body, "records");
            // A batch of 500 passes and 501 gets a 413.
            if (records.size() > kMaxBatch) throw ApiError(413, "batch_too_large");
            std::vector<PushItem> items;
            items.reserve(records.size());
            for (const json& r : records) items.push_back(read_item(r));
            ojson results = ojson::array();
            // Each record has its own status in the reply, so a 200 does not mean that every
            // record was accepted.
            for (const PushResult& r : store.push(caller, items)) {
              results.push_back(ojson{{"record_id", r.record_id}, {"status", r.status}, {"version", r.version}});
            }
            send_json(res, 200, ojson{{"results", std::move(results)}});
          }, writer_gate(store));

  on(router, "GET", "/v1/sync/usage", [&store](const Request& req, Response& res) {
    const Caller& caller = req.caller();
    // The usage is asked for this caller, while the quota comes from the store's general limits.
    send_json(res, 200, ojson{{"used_bytes", store.used_bytes(caller)}, {"quota_bytes", store.limits().quota_bytes}});
  }, bearer_gate(store));
}

}  // namespace plavo_sync
