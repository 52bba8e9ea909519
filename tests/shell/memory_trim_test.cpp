// The idle trim: which mappings it may drop, and that dropping keeps every private copy
// of a page while the file's own pages leave the process and read back the same.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shells/gtk/memory_trim.hpp"

namespace tarnly::shell {
namespace {

// Checks the trim in two halves: handwritten smaps text goes through parse_smaps and droppable,
// then drop_idle_file_pages runs on this very process. The live half maps one temporary file
// twice, changes one page in one of the mappings, and compares residency and bytes after the drop.
// Residency comes from resident_kib, which reads /proc/self/smaps on its own, so an error in
// parse_smaps can't hide itself there.
struct Case {
  const char* name;
  std::string smaps;
  bool droppable;
};

// Builds one smaps entry around the given header line. Size and Rss stay at 64 kB whatever range
// the header states, so a verdict can depend only on the header and the Anonymous and Swap counts.
std::string mapping(const char* header, int anonymous_kib, int swap_kib = 0) {
  return std::string(header) +
         "\nSize:                 64 kB\nRss:                  64 kB\nAnonymous:   " + std::to_string(anonymous_kib) +
         " kB\nSwap:  " + std::to_string(swap_kib) + " kB\nVmFlags: rd mr mw me\n";
}

// The refused rows mostly differ from a droppable one in a single point: 8 KiB of private copies,
// 4 KiB of swap, "rw-p" or "r--s". The read-only mapping without a path has no file to read its
// pages back from, so zero private copies isn't enough. The path with a space must still count as
// a file.
TEST(MemoryTrim, DropsOnlyPrivateReadOnlyFileMappingsWithoutPrivateCopies) {
  const std::vector<Case> cases = {
      {"library code", mapping("7f0000000000-7f0000010000 r-xp 00001000 fe:01 123 /usr/lib/libx.so", 0), true},
      {"library constants", mapping("7f0000010000-7f0000020000 r--p 00011000 fe:01 123 /usr/lib/libx.so", 0), true},
      {"relocated, then read-only", mapping("7f0000020000-7f0000030000 r--p 00021000 fe:01 123 /usr/lib/libx.so", 8),
       false},
      {"private copies in swap", mapping("7f0000020000-7f0000030000 r--p 00021000 fe:01 123 /usr/lib/libx.so", 0, 4),
       false},
      {"library data", mapping("7f0000030000-7f0000040000 rw-p 00031000 fe:01 123 /usr/lib/libx.so", 0), false},
      {"shared file", mapping("7f0000040000-7f0000050000 r--s 00000000 fe:01 456 /dev/shm/x", 0), false},
      {"System V memory", mapping("7f0000050000-7f0000060000 rw-s 00000000 00:01 7 /SYSV00000000 (deleted)", 0), false},
      {"heap", mapping("55d000000000-55d000100000 rw-p 00000000 00:00 0 [heap]", 64), false},
      {"anonymous, read-only", mapping("7f0000060000-7f0000070000 r--p 00000000 00:00 0", 0), false},
      {"path with spaces", mapping("7f0000070000-7f0000080000 r-xp 00000000 fe:01 99 /opt/my app/lib.so", 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_smaps(c.smaps);
    ASSERT_EQ(parsed.size(), 1U);
    EXPECT_EQ(droppable(parsed[0]), c.droppable);
  }
}

TEST(MemoryTrim, ReadsEveryMappingOfALongList) {
  std::string text;
  text += mapping("1000-2000 r-xp 00000000 fe:01 1 /a", 0);
  text += mapping("2000-3000 r--p 00001000 fe:01 1 /a", 4);
  text += "7fff0000-7fff1000 r-xp 00000000 00:00 0 [vdso]\n";  // no fields at all
  // An entry must end at the next header or at the end of the text, since the last one has no
  // fields to close it. Its name "[vdso]" is not a file path.
  const auto parsed = parse_smaps(text);
  ASSERT_EQ(parsed.size(), 3U);
  // smaps writes addresses in hexadecimal without a prefix, so "1000" must be read as 0x1000.
  EXPECT_EQ(parsed[0].start, 0x1000U);
  EXPECT_EQ(parsed[0].end, 0x2000U);
  EXPECT_EQ(parsed[1].anonymous_kib, 4U);
  EXPECT_FALSE(parsed[2].file_backed);
  EXPECT_TRUE(parse_smaps("").empty());
  EXPECT_TRUE(parse_smaps("garbage\nmore garbage").empty());
}

// Resident KiB of the mapping that starts at `start`, from this process's own smaps.
std::size_t resident_kib(const void* start) {
  std::ifstream file("/proc/self/smaps");
  std::ostringstream text;
  text << file.rdbuf();
  std::istringstream lines(text.str());
  std::ostringstream wanted;
  // The trailing dash makes the prefix cover the whole start address, so a longer address that
  // begins with the same digits doesn't match.
  wanted << std::hex << reinterpret_cast<std::uintptr_t>(start) << '-';
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    // A header has a dash before its first space and a colon only after it, as in "1000-2000 r-xp
    // 00000000 fe:01". A field such as "Rss:  64 kB" has its colon first and fails this test.
    if (line.find('-') != std::string::npos && line.find(' ') > line.find('-') && line[0] != ' ' &&
        line.find(':') > line.find(' ')) {
      // Recomputed at each header, so the Rss of a neighbouring mapping is never taken for the
      // wanted one.
      inside = line.rfind(wanted.str(), 0) == 0;
    } else if (inside && line.rfind("Rss:", 0) == 0) {
      return std::stoul(line.substr(4));
    }
  }
  // Zero also means that no mapping starts at this address, which is why the test first asserts a
  // value above zero.
  return 0;
}

// Owns one private mapping of a file; copying is deleted because two owners would unmap it twice.
// The constructor doesn't report failure, so ok() must be checked before bytes() is used. Writes
// stay in this process and don't reach the file.
class FileMapping {
 public:
  FileMapping(int fd, std::size_t length, int protection) : length_(length) {
    data_ = mmap(nullptr, length, protection, MAP_PRIVATE, fd, 0);
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() {
    if (data_ != MAP_FAILED) munmap(data_, length_);
  }
  [[nodiscard]] char* bytes() const { return static_cast<char*>(data_); }
  [[nodiscard]] bool ok() const { return data_ != MAP_FAILED; }

 private:
  void* data_;
  std::size_t length_;
};

// Closes its descriptor at scope end; a negative one, as from a failed mkstemp, is left alone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

TEST(MemoryTrim, KeepsPrivateCopiesAndDropsTheFilesOwnPages) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = 8 * page;
  std::string path = testing::TempDir() + "tarnly-trim-XXXXXX";
  // mkstemp replaces the X's in place, so path holds the real name for the unlink below.
  const Descriptor fd(mkstemp(path.data()));
  ASSERT_GE(fd.get(), 0);
  // The file lives on through its descriptor and mappings, so a failed assertion leaves nothing on
  // disk.
  unlink(path.c_str());
  std::string content(length, '\0');
  // Each page gets its own letter: page 0 is all 'a', page 3 'd', page 7 'h'. A page read back
  // from the wrong offset would show.
  for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<char>('a' + (i / page));
  ASSERT_EQ(write(fd.get(), content.data(), length), static_cast<ssize_t>(length));

  // Like a library's code: only read.
  const FileMapping code(fd.get(), length, PROT_READ);
  // Like relocated data: written once, then made read-only.
  const FileMapping relocated(fd.get(), length, PROT_READ | PROT_WRITE);
  ASSERT_TRUE(code.ok());
  ASSERT_TRUE(relocated.ok());
  long sum = 0;
  // Reading one byte per page faults each page in, so there is something resident to drop.
  for (std::size_t i = 0; i < length; i += page) sum += code.bytes()[i] + relocated.bytes()[i];
  EXPECT_GT(sum, 0);
  // This write makes page 3 a private copy; the other seven pages of the mapping still come from
  // the file.
  relocated.bytes()[3 * page] = 'X';
  // Now both mappings are private and read-only, and only the private copy tells this one from the
  // droppable one.
  ASSERT_EQ(mprotect(relocated.bytes(), length, PROT_READ), 0);
  ASSERT_GT(resident_kib(code.bytes()), 0U);

  return_free_heap();
  EXPECT_GT(drop_idle_file_pages(), 0U);

  EXPECT_EQ(resident_kib(code.bytes()), 0U) << "the file's own pages leave the process";
  EXPECT_EQ(relocated.bytes()[3 * page], 'X') << "a private copy is never dropped";
  EXPECT_EQ(std::string(code.bytes(), length), content) << "dropped pages read back from the file";
  EXPECT_EQ(relocated.bytes()[4 * page], content[4 * page]);
  EXPECT_TRUE(own_pss_kib().has_value());
}

}  // namespace
}  // namespace tarnly::shell
