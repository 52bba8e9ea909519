/*
 * Shrinks the process's resident memory and measures it, working from the text the kernel offers
 * under /proc/self. drop_idle_file_pages reads the whole smaps list, parse_smaps turns it into
 * Mapping records, droppable picks the ones whose pages can be read again from their file, and
 * madvise releases those. return_free_heap and own_pss_kib stand apart and share no state with it.
 */
#include "shells/gtk/memory_trim.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnly::shell {
namespace {

// A file that cannot be opened gives empty text, which the callers treat as no mappings or no
// figure.
std::string read_file(const char* path) {
  std::ifstream file(path);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

std::uintptr_t hex(std::string_view text) {
  std::uintptr_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

// "Name:    1234 kB" -> 1234.
std::size_t kib_after(std::string_view line, std::string_view name) {
  // Cuts by length alone, so the line must already be known to start with the name. Parsing stops
  // at the blank before "kB", and a value without digits gives 0.
  auto value = line.substr(name.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::size_t kib = 0;
  std::from_chars(value.data(), value.data() + value.size(), kib);
  return kib;
}

// A mapping's first line: "7f12a000-7f12b000 r-xp 00001000 fe:01 123456   /usr/lib/x.so".
bool read_header(std::string_view line, Mapping& mapping) {
  // Tells headers from the detail lines below them: "Anonymous:   4 kB" has no dash, and a dash
  // that comes after the first space is not an address range.
  const auto dash = line.find('-');
  const auto space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) return false;
  std::istringstream fields{std::string(line.substr(space + 1))};
  std::string perms, offset, device, inode;
  if (!(fields >> perms >> offset >> device >> inode) || perms.size() != 4) return false;
  mapping = Mapping{};
  mapping.start = hex(line.substr(0, dash));
  mapping.end = hex(line.substr(dash + 1, space - dash - 1));
  mapping.writable = perms[1] == 'w';
  mapping.is_private = perms[3] == 'p';
  mapping.file_backed = inode != "0";
  // An empty or reversed range is no mapping, so the length computed from it later cannot wrap
  // around. For 7f12a000-7f12b000 it is 0x1000, or 4096 bytes.
  return mapping.end > mapping.start;
}

}  // namespace

std::vector<Mapping> parse_smaps(std::string_view text) {
  std::vector<Mapping> mappings;
  Mapping current;
  bool open = false;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    Mapping header;
    if (read_header(line, header)) {
      // A mapping is complete only when the next header appears, because its counts follow its own
      // header; the last one is added after the loop.
      if (open) mappings.push_back(current);
      current = header;
      open = true;
    } else if (open && line.starts_with("Anonymous:")) {
      current.anonymous_kib = kib_after(line, "Anonymous:");
    } else if (open && line.starts_with("Swap:")) {
      // The colon in the name matters, since smaps also has a "SwapPss:" line, which must not
      // overwrite this count.
      current.swap_kib = kib_after(line, "Swap:");
    }
  }
  if (open) mappings.push_back(current);
  return mappings;
}

// MADV_DONTNEED discards a private mapping's own copies of pages, and the next touch would show
// the file's bytes instead. So a single anonymous or swapped KiB rules the whole mapping out.
bool droppable(const Mapping& mapping) {
  return mapping.file_backed && mapping.is_private && !mapping.writable && mapping.anonymous_kib == 0 &&
         mapping.swap_kib == 0;
}

void return_free_heap() { malloc_trim(0); }

std::size_t drop_idle_file_pages() {
  // The list is read whole before any advice (which changes no mapping anyway).
  std::size_t dropped_kib = 0;
  for (const auto& mapping : parse_smaps(read_file("/proc/self/smaps"))) {
    if (!droppable(mapping)) continue;
    const std::size_t length = mapping.end - mapping.start;
    // Adds the length of the address range, not what was resident: 7f12a000-7f12b000 counts as 4
    // KiB even if none of it was in memory. A mapping the kernel refuses is left out of the sum.
    if (madvise(reinterpret_cast<void*>(mapping.start), length, MADV_DONTNEED) == 0) dropped_kib += length / 1024;
  }
  return dropped_kib;
}

std::optional<std::size_t> own_pss_kib() {
  const std::string text = read_file("/proc/self/smaps_rollup");
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    // With its colon the prefix matches the total only, not the partial figures such as
    // "Pss_Anon:".
    if (line.starts_with("Pss:")) return kib_after(line, "Pss:");
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  return std::nullopt;
}

}  // namespace tarnly::shell
