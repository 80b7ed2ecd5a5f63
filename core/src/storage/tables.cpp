#include "storage/tables.hpp"

namespace vindrel_core::tables {

namespace {

// Filled during static initialisation only, so reads need no lock.
std::vector<Declaration>& registry() {
  static std::vector<Declaration> declarations;
  return declarations;
}

// Settings belong to storage itself; declared here, the file that is always linked.
constexpr Table kStorageTables[] = {{"settings", events::ChangeKind::Settings}};
const Registration kRegistered{{"storage", kStorageTables, {}}};

}  // namespace

Registration::Registration(const Declaration& declaration) { registry().push_back(declaration); }

std::span<const Declaration> declarations() { return registry(); }

const Table* find_table(std::string_view name) {
  for (const Declaration& declaration : registry()) {
    for (const Table& table : declaration.tables) {
      if (table.name == name) return &table;
    }
  }
  return nullptr;
}

std::vector<ColumnGroup> column_groups() {
  std::vector<ColumnGroup> out;
  for (const Declaration& declaration : registry()) {
    out.insert(out.end(), declaration.column_groups.begin(), declaration.column_groups.end());
  }
  return out;
}

}  // namespace vindrel_core::tables
