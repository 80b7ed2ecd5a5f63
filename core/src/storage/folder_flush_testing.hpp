// Failing folder flushes, for the saves that rename a file into place and then flush its
// folder (part_file::flush_folder_of). Such a failure cannot be had on demand from a real
// disk, so a test program that links folder_flush_testing.cpp has an fsync of its own:
// for a folder it answers with the errno the test sets, and it hands every other flush to
// the system's. It stands in for the system's in the whole program, so such a test is a
// program of its own. Test-only.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

namespace vindrel_core::testing {

// What the folder flushes of one save were.
struct FolderFlushes {
  int fail_with = 0;  // the errno a folder's fsync answers, 0 to let the system's answer
  int count = 0;
  struct stat last {};  // the folder flushed last
};

// The cases every such save meets, and whether the save fails in each.
struct FolderFlushCase {
  const char* what;
  int folder_errno;
  bool fails;
};
inline constexpr FolderFlushCase kFolderFlushCases[] = {
    {"flushed", 0, false},
    {"the disk fails", EIO, true},
    {"the disk is full", ENOSPC, true},
    {"folders cannot be flushed", EINVAL, false},
};

// Set and read by the test thread only; the saves flush on their caller's thread.
extern FolderFlushes g_folder_flushes;

// Runs `save` while every folder's fsync answers `folder_errno` (0: the system's answer),
// and gives what the folder flushes were; after it, folders flush as the system does.
template <class Save>
FolderFlushes with_folder_flushes_failing(int folder_errno, Save&& save) {
  g_folder_flushes = FolderFlushes{folder_errno};
  save();
  FolderFlushes seen = g_folder_flushes;
  g_folder_flushes = FolderFlushes{};
  return seen;
}

// Success when `folder`, and no other, was flushed, once.
inline ::testing::AssertionResult flushed_once(const FolderFlushes& flushes, const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return ::testing::AssertionFailure() << folder << " is not there";
  if (flushes.count != 1) return ::testing::AssertionFailure() << "folders flushed " << flushes.count << " times";
  if (flushes.last.st_dev != st.st_dev || flushes.last.st_ino != st.st_ino) {
    return ::testing::AssertionFailure() << "the folder flushed is not " << folder;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vindrel_core::testing
