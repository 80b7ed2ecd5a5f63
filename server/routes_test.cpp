// Test-only hooks, registered only with --test-endpoints. They need no token: they are for
// a server that a check starts on the loopback address for itself.
#include "routes.hpp"

namespace plavo_sync {

void add_test_routes(httplib::Server& server, App& app) {
  Store& store = app.store;

  on_body(server, "POST", "/test/expire-access", kJsonBodyLimit, "batch_too_large",
          [&store](const httplib::Request&, const std::string&, httplib::Response& res) {
            store.expire_access();
            send_no_content(res);
          });

  on_body(server, "POST", "/test/compact", kJsonBodyLimit, "batch_too_large",
          [&store](const httplib::Request&, const std::string&, httplib::Response& res) {
            store.compact();
            send_no_content(res);
          });

  on(server, "GET", "/test/state", [&store](const httplib::Request&, httplib::Response& res) {
    const Counts c = store.counts();
    send_json(res, 200,
              ojson{{"accounts", c.accounts}, {"devices", c.devices}, {"records", c.records}, {"files", c.files}});
  });
}

}  // namespace plavo_sync
