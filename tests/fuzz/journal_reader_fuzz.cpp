#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/journal.hpp"

// Any bytes as a journal: read without crashing, and what was read writes back to a
// journal that reads the same entries again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = tarnly::engine::read_journal(text);
  if (!read.ok()) return 0;
  const auto again = tarnly::engine::read_journal(tarnly::engine::write_journal(read->owner, read->entries));
  if (!again.ok() || again->entries.size() != read->entries.size() || !again->skipped.empty()) std::abort();
  return 0;
}
