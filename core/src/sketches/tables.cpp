// The tables of sketches, their scenes and picture files.
#include "storage/tables.hpp"

namespace vindrel_core::sketches {

namespace {

using events::ChangeKind;

constexpr tables::Table kTables[] = {
    {"sketches", ChangeKind::Sketches},
    {"sketch_scenes", ChangeKind::SketchScenes},
    {"sketch_files", ChangeKind::SketchScenes},
};

const tables::Registration kRegistered{{"sketches", kTables, {}}};

}  // namespace

}  // namespace vindrel_core::sketches
