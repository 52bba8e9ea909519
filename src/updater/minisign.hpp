#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tarnly::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

// The key line of a minisign public-key file.
struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: the signature of the file (plain Ed25519, "Ed", or over the
// file's BLAKE2b-512 digest, "ED") and the global signature over that signature and the
// trusted comment.
struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the base64 encoding of a public-key file (untrusted comment line, key line).
Result<PublicKey> parse_public_key(std::string_view base64_text);

// `text` is the base64 encoding of a signature file (four lines).
Result<Signature> parse_signature(std::string_view base64_text);

// The same two parsers over the decoded file text.
Result<PublicKey> parse_public_key_file(std::string_view file_text);
Result<Signature> parse_signature_file(std::string_view file_text);

// Checks the key id, the signature over `data` and the global signature over the trusted
// comment. Nothing is trusted from the signature until this has succeeded.
Result<Done> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The value of the trusted comment's tab-separated "version:" field, if there is one.
std::optional<std::string> signed_version(const Signature& signature);

// Standard base64 with padding, the whole text or nothing.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tarnly::updater::minisign
