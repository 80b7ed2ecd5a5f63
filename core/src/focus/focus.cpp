#include "focus/focus.hpp"

namespace vindrel_core::focus {

Result<std::optional<std::string>> running_session_id(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(
                               "SELECT id FROM focus_sessions WHERE ended_at IS NULL AND deleted_at IS NULL "
                               "ORDER BY started_at DESC LIMIT 1"));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>();
  VC_TRY_ASSIGN(auto id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

}  // namespace vindrel_core::focus
