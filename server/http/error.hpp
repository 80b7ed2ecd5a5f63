// The error answer every route gives: a status, a code, the field a body's reader refused
// and the wait a busy server asks for, with the JSON names the answers are written in.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace plavo_sync {

using json = nlohmann::json;
// Answers keep their members in the order the protocol lists them.
using ojson = nlohmann::ordered_json;

struct ApiError : std::runtime_error {
  int status;
  std::string code;
  std::string field;  // only for invalid_request
  std::optional<std::int64_t> retry_after_s;

  ApiError(int status, std::string code, std::string field = {})
      : std::runtime_error(code), status(status), code(std::move(code)), field(std::move(field)) {}

  json body() const;
};

// 503 server_busy with Retry-After: 1, for a request that may come again in a moment.
ApiError server_busy();

}  // namespace plavo_sync
