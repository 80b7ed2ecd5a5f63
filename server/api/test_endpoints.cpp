// Test-only hooks, registered only with --test-endpoints. They need no token: they are for
// a server that a check starts on the loopback address for itself.
#include "api/routes.hpp"

namespace plavo_sync {

void add_test_routes(Router& router, App& app) {
  Store& store = app.store;

  on_body(router, "POST", "/test/expire-access", kJsonBodyLimit, "batch_too_large",
          [&store](const Request&, const std::string&, Response& res) {
            store.expire_access();
            send_no_content(res);
          });

  on_body(router, "POST", "/test/compact", kJsonBodyLimit, "batch_too_large",
          [&store](const Request&, const std::string&, Response& res) {
            store.compact();
            send_no_content(res);
          });

  // What a check awaits where it would otherwise sleep: the writer's places filling.
  on(router, "GET", "/test/writer", [&store](const Request&, Response& res) {
    send_json(res, 200, ojson{{"waiting", store.writes_waiting()}});
  });

  on(router, "GET", "/test/state", [&store](const Request&, Response& res) {
    const Counts c = store.counts();
    send_json(res, 200,
              ojson{{"accounts", c.accounts}, {"devices", c.devices}, {"records", c.records}, {"files", c.files}});
  });
}

}  // namespace plavo_sync
