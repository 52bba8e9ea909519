#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

// The app's refusals in the user's language, from the page's own catalogue: the build
// writes the page's error table and its texts into the program (cli_catalogue.cpp), so
// the command line and the page say the same thing from one source.
namespace tarnly::cli {

// One of the page's language codes for a POSIX locale name or a BCP 47 tag ("de_DE.UTF-8",
// "pt-PT", "zh_TW"), as the page picks one; English for anything else ("C", "", "xx").
std::string language_of(std::string_view locale);

// The language of this process's user: LANGUAGE, LC_ALL, LC_MESSAGES, LANG on Linux;
// the user's UI language on Windows.
std::string user_language();

// `refusal`, a failure the app answered, in `language` (then English), chosen by its
// code; a failure whose code the page does not translate keeps its text.
std::string translate_refusal(const Failure& refusal, std::string_view language);

}  // namespace tarnly::cli
