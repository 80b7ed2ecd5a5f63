// Shared by the writer and the restore; not part of the backup module's surface.
#pragma once

#include <cstdint>
#include <span>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::backup::detail {

// The online backup API from `from`'s "main" into `to`'s "main", 100 pages a step. A
// busy answer is retried after 100 ms `busy_retries` times, then fails like a locked
// answer does; the failure is Db with SQLite's code.
Status copy_database(sql::Connection& from, sql::Connection& to, int busy_retries);

// Bytes 18 and 19 of an SQLite image are its write and read format versions; 2 and 2
// mark a WAL database, which could not be opened from a lone file without its -wal.
void mark_rollback_journal(std::span<std::uint8_t> image);

}  // namespace vindrel_core::backup::detail
