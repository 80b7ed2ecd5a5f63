/*
 * Builds errors through one named constructor per kind and turns them into text by switching on
 * that kind. Each constructor fills only the fields its kind uses, and the rest keep their
 * defaults. Since text_ holds a path, a migration name or plain text depending on the kind, a new
 * kind needs its constructor and both switches to agree on what it stores.
 */
#include "storage/error.hpp"

#include <fmt/format.h>

namespace vindrel_core {

CoreError CoreError::db(DbError source) {
  CoreError e(Kind::Db);
  e.db_ = std::move(source);
  return e;
}

CoreError CoreError::io(std::string path, std::string source) {
  CoreError e(Kind::Io);
  e.text_ = std::move(path);
  e.io_source_ = std::move(source);
  return e;
}

CoreError CoreError::schema_too_new(std::uint32_t found, std::uint32_t supported) {
  CoreError e(Kind::SchemaTooNew);
  e.found_ = found;
  e.supported_ = supported;
  return e;
}

CoreError CoreError::migration(std::string name, DbError source) {
  CoreError e(Kind::Migration);
  e.text_ = std::move(name);
  e.db_ = std::move(source);
  return e;
}

CoreError CoreError::invalid(std::string text) {
  CoreError e(Kind::Invalid);
  e.text_ = std::move(text);
  return e;
}

CoreError CoreError::account(std::string text) {
  CoreError e(Kind::Account);
  e.text_ = std::move(text);
  return e;
}

// The kind stays Account, so message() and debug() print it like any other account error; only
// transport_failure() tells the two apart.
CoreError CoreError::no_answer(std::string text, transport::FailureKind failure) {
  CoreError e = account(std::move(text));
  e.transport_failure_ = failure;
  return e;
}

// The SQLite result code is left out here and appears only in debug(). Account text is returned
// without a prefix, so its caller must supply a complete sentence.
std::string CoreError::message() const {
  switch (kind_) {
    case Kind::Db: return fmt::format("ошибка базы данных: {}", db_.message);
    case Kind::Io: return fmt::format("не удалось обратиться к файлу {}: {}", text_, io_source_);
    case Kind::SchemaTooNew:
      return fmt::format("база новее приложения: схема {}, приложение понимает {}", found_, supported_);
    case Kind::Migration: return fmt::format("миграция {} не применилась: {}", text_, db_.message);
    case Kind::Invalid: return fmt::format("неверные данные: {}", text_);
    case Kind::Account: return text_;
  }
  return {};
}

std::string CoreError::debug() const {
  switch (kind_) {
    case Kind::Db: return fmt::format("Db({} \"{}\")", db_.code, db_.message);
    case Kind::Io: return fmt::format("Io {{ path: \"{}\", source: \"{}\" }}", text_, io_source_);
    // Doubled braces print as single ones in fmt: found 7 and supported 5 give "SchemaTooNew {
    // found: 7, supported: 5 }".
    case Kind::SchemaTooNew: return fmt::format("SchemaTooNew {{ found: {}, supported: {} }}", found_, supported_);
    case Kind::Migration:
      return fmt::format("Migration {{ name: \"{}\", source: {} \"{}\" }}", text_, db_.code, db_.message);
    case Kind::Invalid: return fmt::format("Invalid(\"{}\")", text_);
    case Kind::Account: return fmt::format("Account(\"{}\")", text_);
  }
  return {};
}

// The pointer refers to a member of this error, so it must not be used after the error is
// destroyed.
const DbError* CoreError::db_source() const {
  return kind_ == Kind::Db || kind_ == Kind::Migration ? &db_ : nullptr;
}

}  // namespace vindrel_core
