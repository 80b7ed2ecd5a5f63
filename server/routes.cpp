// Puts every route on the server.
#include "routes.hpp"

namespace plavo_sync {

void add_routes(httplib::Server& server, App& app, bool test_endpoints) {
  add_auth_routes(server, app);
  add_device_routes(server, app);
  add_record_routes(server, app);
  add_file_routes(server, app);
  if (test_endpoints) add_test_routes(server, app);
}

}  // namespace plavo_sync
