// Starting the installer on Windows: ShellExecuteW with the verb "open" and SW_SHOW, so a
// setup program that asks for elevation gets its prompt.
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>

#include "updater/failure_texts.hpp"
#include "updater/updater.hpp"

namespace tarnly::updater {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

Result<Done> launch(const InstallCommand& command) {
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
