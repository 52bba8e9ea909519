// Hostile minisign signature and public-key texts through the parsers and the verifier.
// Input: a first byte choosing the form (decoded file text or its base64 encoding), then
// the text. A parsed signature is verified against a fixed key and a fixed file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnly::updater::minisign;
  if (size == 0) return 0;
  const bool base64_form = (data[0] & 1U) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto key = base64_form ? parse_public_key(text) : parse_public_key_file(text);
  const auto signature = base64_form ? parse_signature(text) : parse_signature_file(text);
  if (const auto* parsed = signature.ok() ? &*signature : nullptr) {
    (void)signed_version(*parsed);
    PublicKey fixed_key;
    fixed_key.key_id = parsed->key_id;  // reach the signature check, not just the key-id check
    if (key.ok()) fixed_key = *key;
    static constexpr std::uint8_t file[] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
    if (verify(fixed_key, *parsed, file).ok()) __builtin_trap();  // a forged signature must never pass
  }
  return 0;
}
