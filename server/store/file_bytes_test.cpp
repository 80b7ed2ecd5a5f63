// The folder of stored copies on its own: a copy kept from a spool reads back as the spool's
// bytes, whether its name was given to the spool or its bytes copied, and clearing the
// folder at start keeps exactly the copies named.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "store/file_bytes.hpp"
#include "testing/harness.hpp"
#include "store/secrets.hpp"

namespace plavo_sync::testing {
namespace {

void write_all(int fd, const Bytes& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

Bytes read_copy(const FileBytes& files, std::int64_t id) {
  const int fd = files.open(id);
  EXPECT_GE(fd, 0) << "no copy " << id;
  if (fd < 0) return {};
  Bytes out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

struct SpoolCase {
  const char* name;
  // A spool as the folder makes it (a file of no name), or one that had a name and lost
  // it, as on a file system without unnamed files: that one cannot be named again.
  bool unnamed;
  std::size_t bytes;
};

TEST(FileBytes, AKeptCopyReadsBackAsItsSpool) {
  const SpoolCase cases[] = {
      {"unnamed spool", true, 3 * 65536 + 5},
      {"unnamed spool, empty", true, 0},
      {"spool whose name went", false, 3 * 65536 + 5},
      {"spool whose name went, over the copy's buffer", false, 600 * 1024 + 1},
  };
  for (const bool durable : {true, false}) {
    for (const SpoolCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (durable ? ", durable" : ""));
      TempDir dir;
      const FileBytes files(dir.path() / "files", durable);
      int spool = -1;
      if (c.unnamed) {
        spool = files.open_spool();
      } else {
        std::string tmpl = (files.dir() / ".named-XXXXXX").string();
        spool = ::mkstemp(tmpl.data());
        ::unlink(tmpl.c_str());
      }
      ASSERT_GE(spool, 0);
      const Bytes bytes = random_bytes(c.bytes);
      write_all(spool, bytes);
      // Large ids too: a name is the id's 64 bits, a negative one's as well.
      const std::int64_t id = -1234567890123;
      files.keep(spool, static_cast<std::int64_t>(bytes.size()), id);
      if (c.unnamed) {
        // Named, not copied: 25 MiB are not written twice.
        struct stat spooled {}, kept {};
        ASSERT_EQ(::fstat(spool, &spooled), 0);
        ASSERT_EQ(::stat((files.dir() / FileBytes::name_of(id)).c_str(), &kept), 0);
        EXPECT_EQ(spooled.st_ino, kept.st_ino);
      }
      ::close(spool);
      EXPECT_EQ(read_copy(files, id), bytes);
      EXPECT_EQ(names_in(files.dir()), std::set<std::string>{FileBytes::name_of(id)}) << "a spool or a copy's own name was left";
      files.remove(id);
      EXPECT_EQ(files.open(id), -1);
    }
  }
}

TEST(FileBytes, ClearingAtStartKeepsOnlyTheCopiesNamed) {
  TempDir dir;
  const FileBytes files(dir.path() / "files", true);
  const std::int64_t named = 7, unnamed = 8, other_named = -9;
  for (const std::int64_t id : {named, unnamed, other_named}) {
    const int spool = files.open_spool();
    ASSERT_GE(spool, 0);
    write_all(spool, "bytes of " + std::to_string(id));
    files.keep(spool, static_cast<std::int64_t>(std::string("bytes of " + std::to_string(id)).size()), id);
    ::close(spool);
  }
  // What a copy cut short leaves: a file under its own name, and names of other shapes.
  for (const char* left : {".copy-a1b2c3", "0123", "000000000000000G"}) std::ofstream(files.dir() / left) << "left";
  EXPECT_EQ(files.remove_all_but({named, other_named}), 4);
  EXPECT_EQ(names_in(files.dir()), (std::set<std::string>{FileBytes::name_of(named), FileBytes::name_of(other_named)}));
  EXPECT_EQ(read_copy(files, named), "bytes of 7");
  EXPECT_EQ(files.remove_all_but({}), 2);
  EXPECT_TRUE(names_in(files.dir()).empty());
}

}  // namespace
}  // namespace plavo_sync::testing
