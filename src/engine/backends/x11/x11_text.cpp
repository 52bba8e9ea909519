#include "engine/backends/x11/x11_text.hpp"

#include "engine/text.hpp"

namespace tarnly::engine::x11 {
namespace {

constexpr char escape = '\x1B';
constexpr std::string_view replacement = "\xEF\xBF\xBD";

void append_latin1(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out.push_back(static_cast<char>(byte));
  } else {
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
  }
}

// Length of the escape sequence at `at` (ISO 2022: ESC, intermediates 0x20-0x2F, one final byte).
std::size_t escape_length(std::string_view bytes, std::size_t at) {
  std::size_t end = at + 1;
  while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
         static_cast<unsigned char>(bytes[end]) <= 0x2F)
    ++end;
  return end < bytes.size() ? end + 1 - at : bytes.size() - at;
}

}  // namespace

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) append_latin1(out, static_cast<unsigned char>(c));
  return out;
}

std::string compound_text_to_utf8(std::string_view bytes) {
  std::string out;
  // Which sets G0 (GL, bytes below 0x80) and G1 (GR, 0x80 and above) hold: true when
  // they are ASCII / the right half of Latin-1, as in the initial state.
  bool left_known = true;
  bool right_known = true;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != escape) {
      const auto byte = static_cast<unsigned char>(bytes[at]);
      const bool control = byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
      const bool known = byte < 0x80 ? left_known : right_known;
      if (control || known) {
        append_latin1(out, byte);
      } else {
        out += replacement;
      }
      ++at;
      continue;
    }
    const std::size_t length = escape_length(bytes, at);
    const std::string_view sequence = bytes.substr(at, length);
    at += length;
    if (sequence == "\x1B%G") {
      // A UTF-8 segment runs to ESC % @ (or the end).
      const std::size_t end = bytes.find("\x1B%@", at);
      const std::string_view segment = bytes.substr(at, end == std::string_view::npos ? bytes.npos : end - at);
      out += text::sanitize_utf8(segment);
      at = end == std::string_view::npos ? bytes.size() : end + 3;
    } else if (sequence == "\x1B(B") {
      left_known = true;
    } else if (sequence == "\x1B-A") {
      right_known = true;
    } else if (sequence.size() >= 2 &&
               (sequence[1] == '(' || (sequence[1] == '$' && sequence.size() >= 3 && sequence[2] == '('))) {
      left_known = false;
    } else if (sequence.size() >= 2) {
      right_known = false;
    }
  }
  return out;
}

}  // namespace tarnly::engine::x11
