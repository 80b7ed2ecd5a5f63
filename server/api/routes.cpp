// Puts every route on the server.
#include "api/routes.hpp"

namespace plavo_sync {

Gate writer_gate(Store& store) {
  // The bearer gate is built once and kept in the closure; the store is held by reference, so it
  // must outlive the gate.
  return [&store, bearer = bearer_gate(store)](Request& req) {
    // Runs first, because the room check needs the caller.
    bearer(req);
    store.check_writer_room(req.caller());
  };
}

void add_routes(Router& router, App& app, bool test_endpoints) {
  add_auth_routes(router, app);
  add_device_routes(router, app);
  add_record_routes(router, app);
  add_file_routes(router, app);
  if (test_endpoints) add_test_routes(router, app);
}

}  // namespace plavo_sync
