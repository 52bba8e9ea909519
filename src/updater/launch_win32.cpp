// Starting the installer on Windows: ShellExecuteW with the verb "open" and SW_SHOW, so a
// setup program that asks for elevation gets its prompt.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
// objbase.h: CoInitializeEx.
#include <objbase.h>

#include <string>

#include "common/wide_text.hpp"
#include "updater/failure_texts.hpp"
#include "updater/updater.hpp"

namespace tarnly::updater {
namespace {

// COM on the calling thread while it lives: ShellExecuteW may hand the file to shell
// extensions that COM activates. A thread that already has COM (in either model) keeps it.
class ComForThisThread {
 public:
  ComForThisThread()
      : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;
  ~ComForThisThread() {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_;
};

Result<Done> launch(const InstallCommand& command) {
  const ComForThisThread com;
  const std::wstring file = widen(command.program);
  const std::wstring parameters = widen(command.parameters);
  const auto result = ShellExecuteW(nullptr, L"open", file.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                                    nullptr, SW_SHOW);
  // Values above 32 mean success; anything else is an error code.
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return Done{};
  return Failure{std::string(texts::shell_execute_prefix) + std::to_string(code)};
}

}  // namespace

Launcher platform_launcher() { return launch; }

}  // namespace tarnly::updater
