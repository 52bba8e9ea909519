#include "shells/windows/portable.hpp"

#include <windows.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarnly::winshell {

std::wstring use_portable_data_if_marked() {
  std::array<wchar_t, 32768> self{};
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return {};
  const std::filesystem::path folder = std::filesystem::path(self.data()).parent_path();
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / portable_marker, error)) return {};
  const std::filesystem::path data = folder / L"data";
  const std::filesystem::path local = data / L"local";
  const std::filesystem::path roaming = data / L"roaming";
  std::filesystem::create_directories(local, error);
  std::filesystem::create_directories(roaming, error);
  // _wputenv_s changes the C runtime's copy (what _wgetenv reads) and the process's own
  // environment (what started processes inherit) alike.
  _wputenv_s(L"LOCALAPPDATA", local.c_str());
  _wputenv_s(L"APPDATA", roaming.c_str());
  return data.wstring();
}

}  // namespace tarnly::winshell
