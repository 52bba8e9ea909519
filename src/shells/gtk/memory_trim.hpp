#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnly::shell {

// One mapping of /proc/self/smaps, as much as the trim needs.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool writable = false;
  bool is_private = false;
  bool file_backed = false;       // a file on disk (inode != 0): not the heap, a stack or anonymous memory
  std::size_t anonymous_kib = 0;  // private copies of pages, in memory
  std::size_t swap_kib = 0;       // private copies of pages, swapped out
};

// The mappings listed in /proc/<pid>/smaps text.
std::vector<Mapping> parse_smaps(std::string_view text);

// Whether the trim may drop a mapping's pages from this process: a private, read-only
// file mapping without a single private copy of a page, in memory or in swap (every page is the file's own,
// so the next touch maps it again from the file). Relocated data made read-only after
// loading holds private copies and is left alone, as are shared and writable mappings.
bool droppable(const Mapping& mapping);

// The working-set trim of an idle process, in two steps the caller may measure apart.
// Event-loop thread; each costs a few milliseconds.
//
// Freed heap goes back to the system.
void return_free_heap();
// The pages of droppable mappings (libraries' code and constants) leave this process;
// they stay in the page cache while the system has room and come back on the next use.
// The kernel may drop exactly these pages at any time under memory pressure; this only
// does it while nothing needs them. Answers how many KiB of mappings were dropped.
std::size_t drop_idle_file_pages();

// This process's proportional set size in KiB, or nothing where /proc cannot say.
std::optional<std::size_t> own_pss_kib();

}  // namespace tarnly::shell
