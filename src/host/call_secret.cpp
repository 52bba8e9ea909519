/*
 * Fills 32 bytes from the system's random generator, then spells them in lowercase hex.
 */
#include "host/call_secret.hpp"

#ifdef _WIN32
#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <array>
#include <exception>

namespace tarnly::host {
namespace {

void fill_random(std::array<unsigned char, 32>& bytes) {
#ifdef _WIN32
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::terminate();
#else
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so each pass continues at the first unfilled
  // byte.
  while (filled < bytes.size()) {
    const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // Checked before the cast below, which would turn -1 into a huge count.
    if (got < 0) std::terminate();
    filled += static_cast<std::size_t>(got);
  }
#endif
}

}  // namespace

std::string make_call_secret() {
  std::array<unsigned char, 32> bytes{};
  fill_random(bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string secret;
  for (const auto byte : bytes) {
    // High half first, zeros kept: 0x0A gives "0a", so the length never varies.
    secret += digits[byte >> 4];
    secret += digits[byte & 0xF];
  }
  return secret;
}

}  // namespace tarnly::host
