// The device list of an account and the revoking of one device.
#include <algorithm>
#include <cctype>

#include "api/routes.hpp"

namespace plavo_sync {

void add_device_routes(Router& router, App& app) {
  Store& store = app.store;

  on(router, "GET", "/v1/devices", [&store](const Request& req, Response& res) {
    const Caller& caller = req.caller();
    // Starts as an explicit array so that an empty list is sent as [] and not as null.
    ojson list = ojson::array();
    for (const DeviceView& d : store.devices(caller)) {
      list.push_back(ojson{{"id", d.id},
                           {"name", d.name},
                           {"platform", d.platform},
                           {"current", d.current},
                           {"created_at", d.created_at},
                           {"last_seen_at", d.last_seen_at},
                           {"revoked_at", d.revoked_at ? ojson(*d.revoked_at) : ojson(nullptr)}});
    }
    send_json(res, 200, ojson{{"devices", std::move(list)}});
  }, bearer_gate(store));

  on_body(router, "DELETE", "/v1/devices/{}", kJsonBodyLimit, "batch_too_large",
          [&store](const Request& req, const std::string&, Response& res) {
            const Caller& caller = req.caller();
            // Ids are UUID text, which is the same id in either letter case.
            std::string id = req.matches[1];
            // Lowercasing comes before the check and the lookup, so "AB-1" and "ab-1" name the
            // same device. The parameter is unsigned char because tolower is undefined for
            // negative values other than EOF.
            std::ranges::transform(id, id.begin(), [](unsigned char c) { return std::tolower(c); });
            // Checks only the characters and a length of 1 to 64, not the UUID layout, so "ab-1"
            // passes and is left for the store to look up.
            const bool well_formed = !id.empty() && id.size() <= 64 &&
                                     std::ranges::all_of(id, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; });
            // The same answer as the store's own device_not_found refusal, so a malformed id looks
            // like an unknown one.
            if (!well_formed) throw ApiError(404, "device_not_found");
            store.revoke_device(caller, id);
            send_no_content(res);
          }, bearer_gate(store));
}

}  // namespace plavo_sync
