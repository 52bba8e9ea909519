// A stand-in for a downloaded setup program: it records how it was started and exits,
// so the updater's launch can be checked without installing anything. It writes two
// UTF-8 lines, its own path and then its whole command line, to the file named by the
// environment variable TARNLY_STANDIN_RECORD, or else to "<its own path>.record".
// The record is written under a temporary name and then renamed, so whoever waits for
// it never reads half of it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A full buffer may mean the path was cut short.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring record_path(const std::wstring& self) {
  const DWORD length = GetEnvironmentVariableW(L"TARNLY_STANDIN_RECORD", nullptr, 0);
  if (length == 0) return self + L".record";
  std::wstring path(length, L'\0');
  path.resize(GetEnvironmentVariableW(L"TARNLY_STANDIN_RECORD", path.data(), length));
  return path;
}

bool write_file(const std::wstring& path, const std::string& content) {
  const HANDLE opened =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle file(opened);
  DWORD written = 0;
  return WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != FALSE &&
         written == content.size();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring self = own_path();
  const std::wstring record = record_path(self);
  const std::wstring partial = record + L".partial";
  if (!write_file(partial, utf8(self) + "\n" + utf8(GetCommandLineW()) + "\n")) return 1;
  return MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE ? 0 : 1;
}
