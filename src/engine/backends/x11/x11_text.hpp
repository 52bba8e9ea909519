#pragma once

#include <string>
#include <string_view>

// Text encodings of ICCCM window properties, turned into UTF-8.
namespace tarnly::engine::x11 {

// ISO 8859-1 bytes (the STRING type) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// COMPOUND_TEXT as UTF-8. Handles the initial ASCII/Latin-1 state, Latin-1 designations
// and UTF-8 segments (ESC % G ... ESC % @); characters of other designated sets, which
// would need the X locale database, become U+FFFD.
std::string compound_text_to_utf8(std::string_view bytes);

}  // namespace tarnly::engine::x11
