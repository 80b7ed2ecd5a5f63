// Picture files of sketches on the server's file store: sealed one per distinct picture
// under a file id that does not show its hash, uploaded in two phases (announce, PUT to
// the file-store link, complete), fetched through a download link, and reconciled each
// round against the pictures live sketches refer to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "storage/transport.hpp"
#include "sync/records.hpp"
#include "sync/rows.hpp"

namespace vindrel_core::sync {

// A file-store link from the server: {"method","url"} or [method, url].
struct Link {
  std::string method;
  std::string url;
};

// What the server answers to an upload request: "exists", or another status with the
// link to send the sealed file to ({"status","link"} or [status, link]).
struct UploadReply {
  std::string status;
  std::optional<Link> link;  // absent and null alike
};

// The readers of the two answers: one JSON value, object or array form, other keys
// skipped; a repeated key, a wrong type or anything after the value is none.
std::optional<Link> decode_link(std::span<const std::uint8_t> body);
std::optional<UploadReply> decode_upload_reply(std::span<const std::uint8_t> body);

// The 64-character hash of a stored picture name, or none.
std::optional<std::string> file_name_hash(std::string_view name);

// Uploads one picture (its plain bytes) under `file_id`; success means the server holds it.
Status upload_file(db::Core& core, const SyncContext& context, std::string_view file_id,
                   std::span<const std::uint8_t> bytes);

// One request to a file-store link, without the access token. Only https links are
// followed.
Result<transport::HttpResponse> send_file_request(db::Core& core, std::string_view method, std::string_view url,
                                            std::optional<std::vector<std::uint8_t>> body = std::nullopt);

// The rows of a prepared two-text-column query, in row order.
Result<std::vector<std::pair<std::string, std::string>>> collect_pairs(sql::Statement& stmt);

// What the file step of a round leaves for the end of the round: the first failure of a
// single file, which does not stop the other files nor the round's later steps.
struct FileStep {
  std::optional<CoreError> deferred;
};

// The file step: uploads referenced pictures the server lacks, downloads referenced ones
// missing here (hash checked before anything is written), deletes from the server the
// ones nothing refers to, and keeps sync_files. Raises files_uploaded, files_downloaded
// and too_large in `report`. A database failure, or an authorised request that gets no
// answer at all (no session, no network, signed out), ends the step as its error; any
// other failure of one picture is kept in FileStep and the step goes on.
Result<FileStep> reconcile_files(db::Core& core, const SyncContext& context, SyncReport& report);

}  // namespace vindrel_core::sync
