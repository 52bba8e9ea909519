/*
 * Reads the hidden time from the environment and falls back to the compiled-in value.
 */
#include "host/page_release.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "shell_config.hpp"

namespace tarnly::host {

int release_page_after_ms() {
  const char* value = std::getenv("TARNLY_TEST_RELEASE_PAGE_AFTER_MS");
  if (value == nullptr) return config::release_page_after_hidden_ms;
  int parsed = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text has to be a non-negative int: "250" gives 250, while "", "-5", "250ms" or an
  // overflowing number falls back.
  if (error != std::errc{} || end != text.data() + text.size() || parsed < 0)
    return config::release_page_after_hidden_ms;
  return parsed;
}

}  // namespace tarnly::host
