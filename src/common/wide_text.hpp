#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

// UTF-8, the text of this program, to and from the UTF-16 of Windows' wide functions.
namespace tarnly {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tarnly
#endif
