// The routes of the sync server, one function per area; main() registers them on one server.
#pragma once

#include "http/http.hpp"

namespace plavo_sync {

void add_auth_routes(Router& router, App& app);
void add_device_routes(Router& router, App& app);
void add_record_routes(Router& router, App& app);
void add_file_routes(Router& router, App& app);
// Only with --test-endpoints: hooks that let checks drive the server into states that
// would otherwise take real time (expired tokens) or never happen on their own (compaction).
void add_test_routes(Router& router, App& app);

// The gate of a route that writes for its caller: bearer_gate, then 503 server_busy when
// the caller's account could not wait for the writer now (Store::check_writer_room), so
// that a write bound to be refused is answered before its body is read or parsed.
Gate writer_gate(Store& store);

// Registers every route of the protocol, and the test hooks when asked for.
void add_routes(Router& router, App& app, bool test_endpoints);

}  // namespace plavo_sync
