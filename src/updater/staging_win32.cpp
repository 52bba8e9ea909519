#include <windows.h>
// bcrypt.h needs windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/wide_text.hpp"
#include "updater/owner_only_access_win32.hpp"
#include "updater/staging.hpp"

namespace tarnly::updater {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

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

OwnerOnlyAccess::OwnerOnlyAccess() {
  HANDLE raw_token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token) == FALSE) return;
  const UniqueHandle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return;
  user_.resize(size);
  if (GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size) == FALSE) return;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
  if (IsValidSid(sid) == FALSE) return;
  // The ACL header and one entry whose SID takes the place of its SidStart member.
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
  auto* acl = reinterpret_cast<PACL>(acl_.data());
  if (InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == FALSE) return;
  if (AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid) ==
      FALSE)
    return;
  if (InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == FALSE) return;
  if (SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == FALSE) return;
  if (SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == FALSE) return;
  attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  ready_ = true;
}

// Under the user's own temporary folder (TMP, TEMP or the profile's), with an access
// list of its own that lets only this user in, whatever the temporary folder lets
// others do; CreateDirectoryW fails rather than take a folder that exists.
std::optional<StagingFolder> StagingFolder::create() {
  std::array<wchar_t, MAX_PATH + 2> base{};
  const DWORD length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length >= base.size()) return std::nullopt;
  OwnerOnlyAccess access;
  // No folder rather than one that inherits the temporary folder's access.
  if (access.attributes() == nullptr) return std::nullopt;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring name = random_name();
    if (name.empty()) return std::nullopt;
    const std::wstring path = std::wstring(base.data(), length) + name;
    if (CreateDirectoryW(path.c_str(), access.attributes()) != FALSE) return StagingFolder(narrow(path));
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
