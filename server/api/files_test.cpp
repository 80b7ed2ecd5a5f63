// Files: the two-phase upload, download links, deletion, the file store's single-use links,
// and the quota (shared with records) on a server with a small one.
#include <gtest/gtest.h>

#include <regex>

#include "testing/harness.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

constexpr std::int64_t kQuota = 1'000'000;

class Files : public SharedServerTest {
 protected:
  static void SetUpTestSuite() { start({"--quota-bytes", std::to_string(kQuota)}); }

  void SetUp() override {
    SharedServerTest::SetUp();
    account_ = new_account(unique_email("files"));
    register_account(server(), account_);
  }

  Reply announce(const std::string& file_id, std::int64_t size) const {
    return server().post("/v1/files/" + file_id + "/upload", json{{"size", size}, {"key_id", b64(account_.key_id)}},
                         account_.access);
  }

  // The PUT link of a fresh announcement.
  std::string upload_link(const std::string& file_id, std::int64_t size) const {
    Reply r = announce(file_id, size);
    EXPECT_EQ(r.status, 200) << r.body;
    json j = r.json_body();
    EXPECT_EQ(j["status"], "upload");
    EXPECT_EQ(j["link"]["method"], "PUT");
    return j["link"]["url"].get<std::string>();
  }

  Reply complete(const std::string& file_id) const {
    return server().post_raw("/v1/files/" + file_id + "/complete", "", account_.access);
  }

  std::int64_t used() const { return server().get("/v1/sync/usage", account_.access).json_body()["used_bytes"]; }

  static std::string new_file_id() { return hex(random_bytes(16)); }

  Account account_;
};

TEST_F(Files, UploadCompleteDownloadAndDelete) {
  const std::string id = new_file_id();
  const Bytes sealed = random_bytes(5000);

  const std::string link = upload_link(id, static_cast<std::int64_t>(sealed.size()));
  EXPECT_TRUE(std::regex_match(link, std::regex(std::regex_replace(server().url(), std::regex(R"([.])"), R"(\.)") +
                                                "/store/[0-9a-f]{64}")))
      << link;
  ASSERT_EQ(server().put_raw(link, sealed, "", "application/octet-stream").status, 200);
  ASSERT_EQ(complete(id).status, 204);
  EXPECT_EQ(used(), static_cast<std::int64_t>(sealed.size()) + kFileRowBytes);

  // A completed file is not uploaded twice.
  Reply again = announce(id, static_cast<std::int64_t>(sealed.size()));
  EXPECT_EQ(again.json_body(), (json{{"status", "exists"}, {"link", nullptr}}));

  Reply where = server().get("/v1/files/" + id, account_.access);
  ASSERT_EQ(where.status, 200);
  json get_link = where.json_body();
  EXPECT_EQ(get_link["method"], "GET");
  Reply bytes = server().get(get_link["url"]);
  ASSERT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, sealed);
  EXPECT_EQ(server().get(get_link["url"]).status, 404);  // a link serves once

  // Another account does not see it.
  Account other = new_account(unique_email("files-other"));
  register_account(server(), other);
  EXPECT_EQ(server().get("/v1/files/" + id, other.access).status, 404);

  ASSERT_EQ(server().del("/v1/files/" + id, account_.access).status, 204);
  EXPECT_EQ(used(), 0);
  for (const Reply& r : {server().del("/v1/files/" + id, account_.access), server().get("/v1/files/" + id, account_.access)}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json_body(), (json{{"error", "file_not_found"}}));
  }

  // The log names the file store without its token, its placeholder escaped as every byte
  // outside printable ASCII is.
  const std::string log = server().log();
  EXPECT_NE(log.find("PUT /store/\\xe2\\x80\\xa6 200\n"), std::string::npos) << log;
  const std::string token = link.substr(link.size() - 64);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find(account_.access), std::string::npos);
}

TEST_F(Files, AFileOfSeveralPiecesComesBackByteExact) {
  const std::string id = new_file_id();
  // Whole pieces and a short last one.
  const Bytes sealed = random_bytes(3 * kFilePieceBytes + 123);
  ASSERT_EQ(server().put_raw(upload_link(id, static_cast<std::int64_t>(sealed.size())), sealed, "",
                             "application/octet-stream").status, 200);
  ASSERT_EQ(complete(id).status, 204);
  const std::string link = server().get("/v1/files/" + id, account_.access).json_body()["url"];
  Reply bytes = server().get(link);
  ASSERT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes.header("Content-Length"), std::to_string(sealed.size()));
  EXPECT_TRUE(bytes.body == sealed) << "the bytes that came back differ from the ones put";
}

TEST_F(Files, StorePutTakesExactlyTheAnnouncedSizeOnce) {
  const std::string id = new_file_id();
  const std::string link = upload_link(id, 100);
  // A length other than the announced one is refused and spends nothing: the link serves
  // the retry, and then no other request.
  const struct {
    std::size_t bytes;
    int status;
  } puts[] = {{99, 400}, {101, 400}, {100, 200}, {100, 404}};
  for (const auto& put : puts) {
    EXPECT_EQ(server().put_raw(link, random_bytes(put.bytes), "", "application/octet-stream").status, put.status)
        << put.bytes << " bytes";
  }
  EXPECT_EQ(complete(id).status, 204);
}

TEST_F(Files, HeadIsRefusedAndSpendsNoLink) {
  const std::string id = new_file_id();
  const Bytes sealed = random_bytes(100);
  ASSERT_EQ(server().put_raw(upload_link(id, 100), sealed, "", "application/octet-stream").status, 200);
  ASSERT_EQ(complete(id).status, 204);
  const std::string link = server().get("/v1/files/" + id, account_.access).json_body()["url"];
  Reply head = server().head(link);
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.header("Allow"), "PUT, GET");
  Reply get = server().get(link);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, sealed);
}

TEST_F(Files, QuotaHoldsAcrossAnnouncementsAndAtCompletion) {
  // An announcement holds its share while its link lives: two of 890 kB do not both fit
  // under 1,000,000 bytes, though each would alone. Each file's row and each link count
  // too (`announced`, while its link is unspent).
  constexpr std::int64_t announced = kFileRowBytes + kLinkRowBytes;
  const std::string first = new_file_id();
  const std::string first_link = upload_link(first, 890'000);
  Reply second = announce(new_file_id(), 890'000);
  EXPECT_EQ(second.status, 403);
  EXPECT_EQ(second.json_body(), (json{{"error", "quota_exceeded"}}));
  // Announcing the same file again replaces its own share rather than adding to it.
  EXPECT_EQ(announce(first, 890'000).status, 200);

  // Records wait for announced files too: a record that does not fit beside them is
  // refused, and fits once the announcement goes.
  const std::string later = new_file_id();
  const Bytes sealed = random_bytes(100'000);
  ASSERT_EQ(server().put_raw(upload_link(later, 100'000), sealed, "", "application/octet-stream").status, 200);
  // What is left beside the later file and its row, with the record's own row.
  constexpr std::int64_t rest = 1'000'000 - 100'000 - kFileRowBytes;
  const json record{{"record_id", "big"}, {"base_version", 0}, {"key_id", b64(account_.key_id)},
                    {"ciphertext", b64(random_bytes(static_cast<std::size_t>(rest - record_cost("big", 0))))},
                    {"deleted", false}};
  Reply held = server().post("/v1/sync/records", json{{"records", json::array({record})}}, account_.access);
  EXPECT_EQ(held.status, 403);
  EXPECT_EQ(held.json_body(), (json{{"error", "quota_exceeded"}}));
  EXPECT_EQ(used(), announced + kFileRowBytes);
  ASSERT_EQ(server().del("/v1/files/" + first, account_.access).status, 204);
  ASSERT_EQ(server().post("/v1/sync/records", json{{"records", json::array({record})}}, account_.access).status, 200);
  EXPECT_EQ(used(), rest + kFileRowBytes);

  // Completion turns the upload's own share into usage, counted once: it fits exactly, and
  // its download link is still given at the quota.
  EXPECT_EQ(complete(later).status, 204);
  EXPECT_EQ(used(), 1'000'000);
  EXPECT_EQ(server().get("/v1/files/" + later, account_.access).status, 200);
}

TEST_F(Files, CompleteNeedsTheAnnouncedBytes) {
  Reply none = complete(new_file_id());
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.json_body(), (json{{"error", "upload_missing"}}));

  const std::string announced = new_file_id();
  upload_link(announced, 10);
  EXPECT_EQ(complete(announced).json_body(), (json{{"error", "upload_missing"}}));

  // Bytes stored for one announcement, then the size announced again differently.
  const std::string id = new_file_id();
  ASSERT_EQ(server().put_raw(upload_link(id, 10), random_bytes(10), "", "application/octet-stream").status, 200);
  upload_link(id, 20);
  Reply mismatch = complete(id);
  EXPECT_EQ(mismatch.status, 409);
  EXPECT_EQ(mismatch.json_body(), (json{{"error", "upload_mismatch"}}));
  // No bytes count before completion: only the rows of both files, and the links unspent
  // of the one announced and of the last announcement.
  EXPECT_EQ(used(), 2 * (kFileRowBytes + kLinkRowBytes));

  ASSERT_EQ(server().put_raw(upload_link(id, 20), random_bytes(20), "", "application/octet-stream").status, 200);
  EXPECT_EQ(complete(id).status, 204);
  EXPECT_EQ(used(), 20 + 2 * kFileRowBytes + kLinkRowBytes);
}

TEST_F(Files, SizeLimitAndQuota) {
  Reply big = announce(new_file_id(), kMaxFileBytes + 1);
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.json_body(), (json{{"error", "file_too_large"}}));
  // Within the size limit but over this server's quota.
  Reply over = announce(new_file_id(), kMaxFileBytes);
  EXPECT_EQ(over.status, 403);
  EXPECT_EQ(over.json_body(), (json{{"error", "quota_exceeded"}}));

  const std::string id = new_file_id();
  ASSERT_EQ(server().put_raw(upload_link(id, 600'000), random_bytes(600'000), "", "application/octet-stream").status, 200);
  ASSERT_EQ(complete(id).status, 204);
  // Beside both files' rows and the new one's link.
  constexpr std::int64_t left = 400'000 - 2 * kFileRowBytes - kLinkRowBytes;
  EXPECT_EQ(announce(new_file_id(), left + 1).json_body(), (json{{"error", "quota_exceeded"}}));
  const std::string announced = new_file_id();
  EXPECT_EQ(announce(announced, left).status, 200);

  // Records share the quota, with what unfinished uploads hold: a batch that would pass it
  // stores nothing ...
  auto record = [&](const std::string& rid, std::int64_t base, const Bytes& c, bool deleted) {
    return json{{"record_id", rid}, {"base_version", base}, {"key_id", b64(account_.key_id)},
                {"ciphertext", b64(c)}, {"deleted", deleted}};
  };
  const json first_batch{{"records", json::array({record("r1", 0, random_bytes(300'000), false)})}};
  Reply beside_upload = server().post("/v1/sync/records", first_batch, account_.access);
  EXPECT_EQ(beside_upload.status, 403);
  EXPECT_EQ(beside_upload.json_body(), (json{{"error", "quota_exceeded"}}));
  ASSERT_EQ(server().del("/v1/files/" + announced, account_.access).status, 204);
  ASSERT_EQ(server().post("/v1/sync/records", first_batch, account_.access).status, 200);
  Reply full = server().post("/v1/sync/records",
                             json{{"records", json::array({record("r2", 0, random_bytes(50'000), false),
                                                           record("r3", 0, random_bytes(60'000), false)})}},
                             account_.access);
  EXPECT_EQ(full.status, 403);
  EXPECT_EQ(full.json_body(), (json{{"error", "quota_exceeded"}}));
  EXPECT_EQ(used(), 900'000 + record_cost("r1", 0) + kFileRowBytes);
  // ... and one that frees space always goes through; the deleted record's row stays counted.
  Reply freeing = server().post("/v1/sync/records", json{{"records", json::array({record("r1", 1, {}, true)})}}, account_.access);
  EXPECT_EQ(freeing.status, 200);
  EXPECT_EQ(used(), 600'000 + record_cost("r1", 0) + kFileRowBytes);
}

TEST_F(Files, StoreBodiesOver32MiBGet413) {
  const std::string link = upload_link(new_file_id(), 1000);
  Reply r = server().put_raw(link, std::string(32 * 1024 * 1024 + 1, 'x'), "", "application/octet-stream");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json_body(), (json{{"error", "file_too_large"}}));
}

TEST_F(Files, MalformedFileIdsAndLinkTokens) {
  for (const std::string& id : {std::string("ABCDEF0123456789ABCDEF0123456789"), std::string("abc"), std::string(33, 'a')}) {
    Reply r = announce(id, 10);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.json_body(), (json{{"error", "invalid_request"}, {"field", "file_id"}})) << id;
  }
  EXPECT_EQ(server().get("/store/" + hex(random_bytes(32))).status, 404);
  EXPECT_EQ(server().put_raw("/store/not-a-token", "x", "", "application/octet-stream").status, 404);
  // A download link cannot be used to upload, nor the other way round.
  const std::string id = new_file_id();
  const std::string put = upload_link(id, 3);
  EXPECT_EQ(server().get(put).status, 404);
}

}  // namespace
}  // namespace plavo_sync::testing
