// The tables of notes and their tag index, and the bulk delete of notes.
#include "notes/notes.hpp"
#include "storage/bulk_delete.hpp"
#include "storage/tables.hpp"

namespace vindrel_core::notes {

namespace {

using events::ChangeKind;

constexpr tables::Table kTables[] = {
    {"notes", ChangeKind::Notes},
    {"note_tags", ChangeKind::Notes},
    {"tags", ChangeKind::Notes},
};

const tables::Registration kRegistered{{"notes", kTables, {}}};

constexpr bulk_delete::Dependent kNoteDeps[] = {{"note_tags", "d.note_id = p.value", {}}};
constexpr bulk_delete::DeleteKind kNotes{"notes", "записки {} нет", "Удаление записки", "Удаление записок", kNoteDeps};

}  // namespace

Status delete_notes(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kNotes, ids);
}

}  // namespace vindrel_core::notes
