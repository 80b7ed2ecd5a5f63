// The device list, revoking devices and the live-device limit.
#include <gtest/gtest.h>

#include "testing/harness.hpp"

namespace plavo_sync::testing {
namespace {

// Checks the device endpoints over HTTP, on one server started once for the suite. The tests
// register accounts of their own under unique emails, so they don't disturb one another. An extra
// device is made by copying a registered Account and logging the copy in, which gives the copy its
// own device_id and tokens; the access token used then decides which device is asking.
class Devices : public SharedServerTest {
 protected:
  static void SetUpTestSuite() { start({}); }
};

TEST_F(Devices, ListIsInCreationOrderWithCurrentAndRevokedAt) {
  Account a = new_account(unique_email("list"));
  register_account(server(), a);
  Account phone = a, tablet = a;
  login(server(), phone, "Phone");
  login(server(), tablet, "Tablet");
  ASSERT_EQ(server().del("/v1/devices/" + phone.device_id, a.access).status, 204);

  Reply r = server().get("/v1/devices", tablet.access);
  ASSERT_EQ(r.status, 200);
  json list = r.json_body()["devices"];
  ASSERT_EQ(list.size(), 3u);
  // Registration itself made the first device, the Laptop, so two logins give three entries. The
  // revoked phone keeps its place.
  const std::vector<std::string> ids = {a.device_id, phone.device_id, tablet.device_id};
  const std::vector<std::string> names = {"Laptop", "Phone", "Tablet"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i]["id"], ids[i]);
    EXPECT_EQ(list[i]["name"], names[i]);
    EXPECT_EQ(list[i]["platform"], "linux");
    // The list was asked for with the tablet's token, so only the last entry is current.
    EXPECT_EQ(list[i]["current"], i == 2);
    EXPECT_LE(list[i]["created_at"].get<std::int64_t>(), list[i]["last_seen_at"].get<std::int64_t>());
  }
  EXPECT_TRUE(list[0]["revoked_at"].is_null());
  EXPECT_TRUE(list[1]["revoked_at"].is_number_integer());
  EXPECT_TRUE(list[2]["revoked_at"].is_null());
  EXPECT_LE(list[0]["created_at"].get<std::int64_t>(), list[1]["created_at"].get<std::int64_t>());

  // The revoked device is out at once, its refresh token too.
  EXPECT_EQ(server().get("/v1/devices", phone.access).status, 401);
  EXPECT_EQ(server().post("/v1/auth/refresh", json{{"refresh_token", phone.refresh}}).status, 401);
  // Revoking it again changes nothing; an id in upper case is the same id.
  std::string upper = phone.device_id;
  // The cast to unsigned char is needed because std::toupper is undefined for a negative char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(server().del("/v1/devices/" + upper, a.access).status, 204);
}

TEST_F(Devices, UnknownOrForeignDeviceIsNotFound) {
  Account a = new_account(unique_email("own"));
  Account b = new_account(unique_email("foreign"));
  register_account(server(), a);
  register_account(server(), b);
  // Another account's device, a well-formed id and one of the wrong form get the same answer, so
  // it doesn't reveal that b's device exists.
  for (const std::string& id : {b.device_id, std::string("00000000-0000-4000-8000-000000000000"), std::string("zz")}) {
    Reply r = server().del("/v1/devices/" + id, a.access);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.json_body(), (json{{"error", "device_not_found"}}));
  }
  // b's device is untouched.
  EXPECT_EQ(server().get("/v1/devices", b.access).status, 200);
}

TEST_F(Devices, TenLiveDevicesAtMostAndARevokedOneFreesItsPlace) {
  Account a = new_account(unique_email("many"));
  register_account(server(), a);
  // Registration made one device, so these nine logins bring the account to ten.
  std::vector<Account> devices(9, a);
  for (std::size_t i = 0; i < devices.size(); ++i) login(server(), devices[i], "Device " + std::to_string(i));

  Reply full = server().post("/v1/auth/login", login_body(a, "Eleventh"));
  EXPECT_EQ(full.status, 403);
  EXPECT_EQ(full.json_body(), (json{{"error", "too_many_devices"}}));

  ASSERT_EQ(server().del("/v1/devices/" + devices[0].device_id, a.access).status, 204);
  Account eleventh = a;
  login(server(), eleventh, "Eleventh");
  // Ten live devices and the revoked one, which is still listed, make 11; the refused login added
  // no entry.
  EXPECT_EQ(server().get("/v1/devices", eleventh.access).json_body()["devices"].size(), 11u);
}

}  // namespace
}  // namespace plavo_sync::testing
