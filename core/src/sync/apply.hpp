// Applying one page of pulled records to the local database: each sealed record is
// opened, checked against this account and its own id, and merged into the local row by
// field clocks; a deleted record removes the local row unless it still has changes to
// send. The whole page is one transaction with change capture muted: every record of it
// lands, or none does.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_set>

#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "sync/rows.hpp"
#include "sync/wire.hpp"

namespace vindrel_core::sync {

// The caller holds the connection lock and has switched foreign keys off. `seen_ids`
// (given only during a pull from the start of the feed) receives every record id of the
// page, skipped ones too; `changed_tables` every table whose data the page changed.
// `pulled` and `newer_schema` are the round's counters. On an error the page is rolled
// back; the counters and sets may hold entries of the records before the failing one.
Status apply_pulled(db::Core& core, sql::Connection& conn, std::span<const PulledRecord> records,
                    std::unordered_set<std::string>* seen_ids, const SyncContext& context,
                    std::set<std::string>& changed_tables, std::uint32_t& pulled, std::uint32_t& newer_schema);

}  // namespace vindrel_core::sync
