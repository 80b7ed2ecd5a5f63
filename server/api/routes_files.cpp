// Files: two-phase upload (announce, PUT to a file-store link, complete), download links,
// deletion, and the file store itself. A link token is the only credential a file-store
// request carries, so it is single-use, short-lived and kept only as a digest.
#include <algorithm>
#include <cstdint>

#include "api/routes.hpp"

namespace plavo_sync {
namespace {

bool lower_hex(const std::string& s, std::size_t len) {
  return s.size() == len && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string file_id_of(const Request& req) {
  std::string id = req.matches[1];
  if (!lower_hex(id, 32)) throw invalid("file_id");
  return id;
}

std::string link_token_of(const Request& req) {
  std::string token = req.matches[1];
  if (!lower_hex(token, 64)) throw ApiError(404, "file_not_found");
  return token;
}

}  // namespace

void add_file_routes(Router& router, App& app) {
  Store& store = app.store;
  const std::string store_base = app.base_url + "/store/";

  on_body(router, "POST", "/v1/files/{}/upload", kJsonBodyLimit, "batch_too_large",
          [&store, store_base](const Request& req, const std::string& raw, Response& res) {
            const Caller& caller = req.caller();
            const std::string file_id = file_id_of(req);
            const json body = parse_body(raw);
            const std::int64_t size = read_int(body, "size", 0, INT64_MAX);
            const Bytes key_id = read_bytes(body, "key_id", 16, 16);
            auto token = store.upload(caller, file_id, size, key_id);
            if (!token) {
              send_json(res, 200, ojson{{"status", "exists"}, {"link", nullptr}});
              return;
            }
            send_json(res, 200,
                      ojson{{"status", "upload"}, {"link", {{"method", "PUT"}, {"url", store_base + *token}}}});
          }, writer_gate(store));

  on_body(router, "POST", "/v1/files/{}/complete", kJsonBodyLimit, "batch_too_large",
          [&store](const Request& req, const std::string&, Response& res) {
            const Caller& caller = req.caller();
            store.complete(caller, file_id_of(req));
            send_no_content(res);
          }, writer_gate(store));

  on(router, "GET", "/v1/files/{}",
     [&store, store_base](const Request& req, Response& res) {
       const Caller& caller = req.caller();
       const std::string token = store.download_link(caller, file_id_of(req));
       send_json(res, 200, ojson{{"method", "GET"}, {"url", store_base + token}});
     }, bearer_gate(store));

  on_body(router, "DELETE", "/v1/files/{}", kJsonBodyLimit, "batch_too_large",
          [&store](const Request& req, const std::string&, Response& res) {
            const Caller& caller = req.caller();
            store.delete_file(caller, file_id_of(req));
            send_no_content(res);
          }, bearer_gate(store));

  // The file store: the link is the credential, so it is checked on the header, and an
  // upload's taken there too, once nothing can refuse the request for room any more; its
  // body goes straight to its spool.
  Router::Route put{"PUT", "/store/{}", kStoreBodyLimit, "file_too_large",
                    [&store](const Request& req, const std::string&, Response& res) {
                      store.finish_store_put(*req.upload);
                      res.status = 200;
                    },
                    [&store](Request& req) { req.upload = store.find_store_put(link_token_of(req), req.client); }};
  put.claim = [&store](Request& req) {
    // A length other than the announced one is refused before anything is taken for it.
    if (req.body_length && *req.body_length != static_cast<std::uint64_t>(req.upload->size())) {
      throw ApiError(400, "upload_mismatch");
    }
    store.claim_store_put(*req.upload, link_token_of(req));
  };
  put.spooled = true;
  router.add(std::move(put));

  on(router, "GET", "/store/{}",
     [&store](const Request& req, Response& res) {
       res.status = 200;
       res.set_download(store.store_get(link_token_of(req), req.client), "application/octet-stream");
     },
     [&store](Request& req) {
       if (!store.has_download_link(link_token_of(req))) throw ApiError(404, "file_not_found");
     });
}

}  // namespace plavo_sync
