// Writing a file the user chose, in a folder that is not ours: other programs write there
// while we do, and a name we did not create may be a link to somewhere else. So a file
// appears whole or not at all: it is written to a ".part" beside its name, flushed, and
// then moved to its name in one rename. The sketch exports and the backup file both
// write this way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace vindrel_core::part_file {

// A part file made beside a target, created exclusively and never through a link.
// `error` is 0 when it holds the bytes and is flushed; positive, the errno of making it;
// negative, minus the errno of writing or flushing it, after which it is removed again.
struct PartFile {
  std::filesystem::path path;
  int error = 0;
};

// Writes `bytes` to "{name}.{uuid v7}.part" beside `target` (".{uuid v7}.part" when the
// name would pass the 255 bytes a file name may have).
PartFile write_part(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Moves `from` to `to` only when nothing of that name exists, as one step; 0 or the errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder that holds `file` (the working folder for a bare name), so that a
// rename or link just made there outlasts a power cut: 0, or the errno of a failed flush,
// which every save through a rename reports as its own failure. A folder that cannot be
// opened for it (one the user may write but not read) gives 0, and so does a file system
// that cannot flush folders at all (EINVAL).
int flush_folder_of(const std::filesystem::path& file);

// Where a write through a part file stopped, with the errno of that step.
struct ReplaceFailure {
  enum class Step {
    Open,    // the part file could not be made (`path` is the part), or `target` is a folder (`path` is it)
    Write,   // the part file was made but not written whole and flushed (`path` is the part)
    Rename,  // the part file could not be moved over the target (`path` is the target)
    // The part file was moved over the target, but flushing the folder failed, so the move
    // may not outlast a power cut (`path` is the target).
    FlushFolder,
  };
  Step step;
  std::filesystem::path path;
  int error;
};

// Writes through a part file (write_part) and renames it over `target` in one step: a
// regular file there is replaced and keeps its permissions, a symbolic link there is
// replaced by the file, never written through, and a folder there is refused before
// anything is written. The folder is flushed after the rename (flush_folder_of), and a
// flush that fails is the write's failure (FlushFolder). A failed step removes its part
// file, so the target holds either its old content or the new.
std::optional<ReplaceFailure> replace_through_part(const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> bytes);

}  // namespace vindrel_core::part_file
