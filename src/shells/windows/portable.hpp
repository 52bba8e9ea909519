#pragma once

#include <string>

namespace tarnly::winshell {

// The marker beside tarnly.exe that makes it portable (the zip of a release carries it).
inline constexpr wchar_t portable_marker[] = L"tarnly-portable.txt";

// Portable (the marker beside this program): the app's data goes beside it, in
// data\local and data\roaming, instead of the user's profile. Everything of the app
// (journal, settings, rules, logs, the web view's data) and every process it starts (the
// guardian) finds its folders in %LOCALAPPDATA% and %APPDATA%, which are set to those for
// this process; the single instance and the command line's pipe stay per user, as
// installed. Call first, before anything reads them. Answers the data folder, or "" when
// not portable.
std::wstring use_portable_data_if_marked();

}  // namespace tarnly::winshell
