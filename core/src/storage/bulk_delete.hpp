// The bulk delete: soft-deletes the listed records of one kind with their live dependent
// rows in one transaction and records one undo step. Each area declares the shape of
// its kinds (the table, the refusal, the undo labels, the cascade) beside its tables and
// calls this engine with it; its single-record delete passes one id.
//
// Every kind shares one contract: duplicate ids count once; an empty list does nothing
// at all; an id that names no live record fails the whole call and nothing changes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::bulk_delete {

// Rows that go with a parent: `link` is an SQL condition joining the row `d` to the
// parent id `p.value`. Rows of `children` depend on these rows in turn and go first.
struct Dependent {
  std::string_view table;
  std::string_view link;
  std::span<const Dependent> children;
};

struct DeleteKind {
  std::string_view table;
  std::string_view missing;  // "{}" takes the id
  std::string_view label_one;
  std::string_view label_many;
  std::span<const Dependent> dependents;
};

Status delete_records(db::Core& core, const DeleteKind& kind, const std::vector<std::string>& ids);

}  // namespace vindrel_core::bulk_delete
