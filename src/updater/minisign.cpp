/*
 * Decodes minisign public keys and signatures and checks them with libsodium. Text passes through
 * two layers of base64: the outer one wraps a whole minisign file, and the file's own key or
 * signature lines are base64 again. The parsers check line count, prefixes, decoded size and
 * algorithm bytes, then copy the fields out by offset, so the results do not point into the input.
 * Parsing proves nothing about authenticity, so verify has to succeed before signed_version's
 * answer is relied on.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "updater/failure_texts.hpp"

namespace tarnly::updater::minisign {
namespace {

// The second prefix includes its trailing space because parse_signature_file cuts off exactly this
// length, and what remains must match the signed comment byte for byte.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// libsodium must be initialised once before its signature functions are used; a
// function-local static makes that happen exactly once and thread-safely without any
// global object of ours. A failed initialisation is answered, never gone past.
bool sodium_ready() {
  // sodium_init answers 0 the first time and 1 when the library is already initialised, so only a
  // negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Failure invalid_encoding() { return Failure{std::string(texts::invalid_minisign_encoding)}; }

// Splits file text into lines; a trailing newline does not make an extra line, and a CR
// before the newline is dropped (files edited on Windows).
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. A kept CR would also end up in the
  // trusted comment and change the message that the global signature is checked over.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Requires exactly N decoded bytes, which lets the callers copy from fixed offsets without further
// bounds checks.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  const auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

}  // namespace

// The base64 codec is plain code that needs no initialisation.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Sized for the unpadded maximum and shortened afterwards: 100 characters ending in one "="
  // reserve 75 bytes and leave 74.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium reports success even when it stops early at a
  // foreign character. Comparing `end` with the end of the text is what refuses such input.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key_file(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return invalid_encoding();
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, hence the offsets 2 and
  // 10 below.
  const auto raw = decode_exact<42>(lines[1]);
  if (!raw) return invalid_encoding();
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return Failure{std::string(texts::unexpected_algorithm)};
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature_file(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return invalid_encoding();
  }
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The last line
  // holds the bare 64-byte global signature.
  const auto raw = decode_exact<74>(lines[1]);
  const auto global = decode_exact<64>(lines[3]);
  if (!raw || !global) return invalid_encoding();
  Signature signature;
  if ((*raw)[0] != 'E') return Failure{std::string(texts::unexpected_algorithm)};
  // The case of the second letter selects what verify checks: "ED" the digest of the data, "Ed"
  // the data itself.
  if ((*raw)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*raw)[1] != 'd') {
    return Failure{std::string(texts::unexpected_algorithm)};
  }
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  signature.global_signature = *global;
  return signature;
}

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  // The local string must stay alive during the call, since the file parser works on views into
  // it.
  const auto file_text = decode_base64(base64_text);
  if (!file_text) return invalid_encoding();
  return parse_public_key_file(*file_text);
}

Result<Signature> parse_signature(std::string_view base64_text) {
  const auto file_text = decode_base64(base64_text);
  if (!file_text) return Failure{std::string(texts::signature_not_base64)};
  return parse_signature_file(*file_text);
}

Result<Done> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return Failure{std::string(texts::signature_library_unavailable)};
  // Comparing ids first gives a signature made with another key its own message instead of the
  // general invalid one.
  if (key.key_id != signature.key_id) return Failure{std::string(texts::signature_other_key)};

  bool file_ok = false;
  if (signature.prehashed) {
    // The digest length is part of the signed message, so the full 64 bytes are needed; a shorter
    // digest would not verify.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    file_ok =
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    file_ok = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data()) == 0;
  }
  if (!file_ok) return Failure{std::string(texts::signature_invalid)};

  // The global signature binds the trusted comment (and with it the signed version).
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  // The message is the 64 signature bytes followed directly by the comment text, without its
  // prefix or a line end.
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0) {
    return Failure{std::string(texts::signature_invalid)};
  }
  return Done{};
}

std::optional<std::string> signed_version(const Signature& signature) {
  constexpr std::string_view field = "version:";
  std::string_view rest = signature.trusted_comment;
  // Takes the first matching field: "timestamp:1\tversion: 1.2.3\tfile:a" gives "1.2.3". A field
  // with nothing after the colon gives an empty string, not nullopt.
  while (true) {
    const auto tab = rest.find('\t');
    auto part = rest.substr(0, tab);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(field)) {
      auto value = part.substr(field.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    if (tab == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(tab + 1);
  }
}

}  // namespace tarnly::updater::minisign
