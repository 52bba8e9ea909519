#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

#include "updater/staging.hpp"

namespace tarnly::updater {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return narrow(text);
}

// A name nobody can guess, so no other program can have made the folder first.
std::wstring random_name() {
  std::array<unsigned char, 8> bytes{};
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};
  }
  static constexpr wchar_t hex[] = L"0123456789abcdef";
  std::wstring name = L"tarnly-update-";
  for (const unsigned char byte : bytes) {
    name += hex[byte >> 4];
    name += hex[byte & 0xF];
  }
  return name;
}

}  // namespace

// Under the user's own temporary folder (TMP, TEMP or the profile's), whose permissions
// let nobody else in; CreateDirectoryW fails rather than take a folder that exists.
std::optional<StagingFolder> StagingFolder::create() {
  std::array<wchar_t, MAX_PATH + 2> base{};
  const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length >= base.size()) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring name = random_name();
    if (name.empty()) return std::nullopt;
    const std::wstring path = std::wstring(base.data(), length) + name;
    if (CreateDirectoryW(path.c_str(), nullptr) != FALSE) return StagingFolder(narrow(path));
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StagingFolder::~StagingFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(std::filesystem::path(widen(path_)), ignored);
}

std::string StagingFolder::file_path(const std::string& name) const { return path_ + "\\" + name; }

Result<Done> StagingFolder::write_new_file(const std::string& name, std::span<const std::uint8_t> bytes, bool) const {
  const HANDLE opened = CreateFileW(widen(file_path(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return Failure{"failed to write the installer: " + system_message(GetLastError())};
  UniqueHandle file(opened);
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20U));
    DWORD written = 0;
    if (WriteFile(file.get(), bytes.data(), piece, &written, nullptr) == FALSE || written == 0) {
      return Failure{"failed to write the installer: " + system_message(GetLastError())};
    }
    bytes = bytes.subspan(written);
  }
  // Closes now so that a failing close (a full disk) is seen.
  if (CloseHandle(file.release()) == FALSE)
    return Failure{"failed to write the installer: " + system_message(GetLastError())};
  return Done{};
}

}  // namespace tarnly::updater
