// CoreError: the one error type of every core operation, and Result<T>.
//
// Errors are values: every fallible operation returns Result<T> (std::expected);
// nothing throws across a module boundary. The displayed text (message()) is what
// reaches the user; debug() is for diagnostics only.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <utility>

#include "storage/transport.hpp"

namespace vindrel_core {

// A failed SQLite call: its result code and SQLite's message for it.
struct DbError {
  int code = 0;
  std::string message;
};

class CoreError {
 public:
  enum class Kind { Db, Io, SchemaTooNew, Migration, Invalid, Account };

  static CoreError db(DbError source);
  static CoreError db(int code, std::string message) { return db(DbError{code, std::move(message)}); }
  static CoreError io(std::string path, std::string source);
  static CoreError schema_too_new(std::uint32_t found, std::uint32_t supported);
  static CoreError migration(std::string name, DbError source);
  static CoreError invalid(std::string text);
  static CoreError account(std::string text);
  // An Account error for a request the transport could not complete, with how it failed.
  static CoreError no_answer(std::string text, transport::FailureKind failure);

  Kind kind() const { return kind_; }
  // The displayed text, e.g. "неверные данные: {}".
  std::string message() const;
  // Variant name and fields; never shown to the user.
  std::string debug() const;
  // The underlying database error of Db and Migration, else nullptr.
  const DbError* db_source() const;
  // Io: the OS message; empty for the other kinds.
  const std::string& io_source() const { return io_source_; }
  // The unnamed text of Invalid and Account, the path of Io, the name of Migration.
  const std::string& text() const { return text_; }
  // How the transport failed, for an error made by no_answer; none for every other.
  std::optional<transport::FailureKind> transport_failure() const { return transport_failure_; }
  std::uint32_t found() const { return found_; }
  std::uint32_t supported() const { return supported_; }

 private:
  explicit CoreError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  DbError db_;
  std::string io_source_;
  std::uint32_t found_ = 0;
  std::uint32_t supported_ = 0;
  std::optional<transport::FailureKind> transport_failure_;
};

template <class T>
using Result = std::expected<T, CoreError>;
using Status = std::expected<void, CoreError>;

inline std::unexpected<CoreError> fail(CoreError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<CoreError> fail_invalid(std::string text) {
  return std::unexpected(CoreError::invalid(std::move(text)));
}

}  // namespace vindrel_core

// Propagates the error of an expression yielding Result/Status; evaluates to nothing.
#define VC_TRY(expr)                                              \
  do {                                                            \
    auto vc_try_result_ = (expr);                                 \
    if (!vc_try_result_) return std::unexpected(std::move(vc_try_result_).error()); \
  } while (0)

// Declares `var` from the value of a Result expression, or returns its error.
#define VC_TRY_ASSIGN(var, expr) VC_TRY_ASSIGN_IMPL(var, expr, VC_CONCAT(vc_tmp_, __LINE__))
#define VC_CONCAT_INNER(a, b) a##b
#define VC_CONCAT(a, b) VC_CONCAT_INNER(a, b)
#define VC_TRY_ASSIGN_IMPL(var, expr, tmp)                              \
  auto tmp = (expr);                                                    \
  if (!tmp) return std::unexpected(std::move(tmp).error());             \
  var = std::move(*tmp)
