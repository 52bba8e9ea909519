#include "recovery/recovery.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#include "common/wide_text.hpp"
#endif

// A process of its own, without GTK or WebKit: it waits for the app to end and then
// undoes what the app's journal still lists.
#ifdef _WIN32
// The wide command line: the journal's path may hold letters outside the ANSI code page
// (a user folder named in another script), which the narrow one would turn into "?".
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) texts.push_back(tarnly::narrow(argv[i]));
  std::vector<char*> arguments;
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);
  return tarnly::recovery::guardian_main(argc, arguments.data());
}
#else
int main(int argc, char** argv) { return tarnly::recovery::guardian_main(argc, argv); }
#endif
