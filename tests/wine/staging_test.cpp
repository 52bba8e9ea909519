// The updater's staging folder on Windows: an access list of its own that names only the
// user, whatever the temporary folder it is made in lets others do. Wine keeps no access
// list on files, so there the list the folder is made with is what can be checked.
#include <windows.h>
// aclapi.h and sddl.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/wide_text.hpp"
#include "updater/owner_only_access_win32.hpp"
#include "updater/staging.hpp"
#include "wine_harness.hpp"

namespace tarnly::updater {
namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// This process's user, as its token names it (TOKEN_USER and its SID).
std::vector<std::byte> own_user() {
  HANDLE raw = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) return {};
  const std::unique_ptr<void, HandleCloser> token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  if (GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) == FALSE) return {};
  return user;
}

PSID sid_of(const std::vector<std::byte>& user) { return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid; }

std::vector<std::byte> well_known(WELL_KNOWN_SID_TYPE type) {
  std::vector<std::byte> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  if (CreateWellKnownSid(type, nullptr, sid.data(), &size) == FALSE) return {};
  return sid;
}

// What one access list says: whether it is protected from the parent's, and every entry.
struct Access {
  bool protected_from_parent = false;
  std::vector<const ACE_HEADER*> entries;
  std::string described;  // for failure messages

  // The rights the list allows `sid`.
  [[nodiscard]] ACCESS_MASK allowed(PSID sid) const {
    ACCESS_MASK rights = 0;
    for (const ACE_HEADER* entry : entries) {
      if (entry->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);
      if (EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid) != FALSE) rights |= allowed->Mask;
    }
    return rights;
  }
};

Access read_access(PSECURITY_DESCRIPTOR descriptor) {
  Access access;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.protected_from_parent = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) == FALSE || present == FALSE ||
      dacl == nullptr)
    return access;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(dacl, i, &entry) == FALSE) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    access.entries.push_back(header);
    access.described += " [type " + std::to_string(header->AceType) + " flags " + std::to_string(header->AceFlags);
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      wchar_t* text = nullptr;
      if (ConvertSidToStringSidW(&allowed->SidStart, &text) != FALSE) {
        access.described += " " + narrow(text) + " mask " + std::to_string(allowed->Mask);
        LocalFree(text);
      }
    }
    access.described += "]";
  }
  return access;
}

// Only the user, with every right, on the folder and (inherited) on what is made in it.
void expect_user_only(const Access& access, bool protected_from_parent, std::uint8_t flags) {
  const std::vector<std::byte> user = own_user();
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(access.protected_from_parent, protected_from_parent) << "nothing comes from the temporary folder";
  ASSERT_EQ(access.entries.size(), 1U) << "the user's entry only:" << access.described;
  EXPECT_EQ(access.entries[0]->AceFlags, flags) << access.described;
  EXPECT_EQ(access.allowed(sid_of(user)), static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  const struct {
    const char* name;
    WELL_KNOWN_SID_TYPE type;
  } others[] = {
      {"everyone", WinWorldSid},         {"authenticated users", WinAuthenticatedUserSid},
      {"users", WinBuiltinUsersSid},     {"administrators", WinBuiltinAdministratorsSid},
      {"the system", WinLocalSystemSid},
  };
  for (const auto& other : others) {
    std::vector<std::byte> sid = well_known(other.type);
    ASSERT_FALSE(sid.empty()) << other.name;
    EXPECT_EQ(access.allowed(sid.data()), 0U) << other.name;
  }
}

TEST(StagingFolder, IsMadeWithAnAccessListOfItsOwnThatNamesOnlyTheUser) {
  OwnerOnlyAccess access;
  ASSERT_NE(access.attributes(), nullptr);
  EXPECT_EQ(access.attributes()->bInheritHandle, FALSE);
  expect_user_only(read_access(access.attributes()->lpSecurityDescriptor), true,
                   OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
}

TEST(StagingFolder, OnlyTheUserMayEnterTheFolderOrReadWhatIsInIt) {
  TARNLY_KNOWN_WINE_DIVERGENCE("Wine keeps no access list on files; it derives one from the Unix mode");
  auto folder = StagingFolder::create();
  ASSERT_TRUE(folder);
  const std::uint8_t bytes[] = {'M', 'Z'};
  ASSERT_TRUE(folder->write_new_file("setup.exe", bytes, true).ok());
  const std::string folder_path = folder->file_path("");
  const struct {
    std::string name;
    std::string path;
    bool protected_from_parent;  // the folder's own list; the file inherits the folder's
    std::uint8_t flags;
  } cases[] = {
      {"the folder", folder_path.substr(0, folder_path.size() - 1), true, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
      {"a file in it", folder->file_path("setup.exe"), false, INHERITED_ACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(widen(c.path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::unique_ptr<void, LocalFreer> held(descriptor);
    expect_user_only(read_access(descriptor), c.protected_from_parent, c.flags);
  }
}

}  // namespace
}  // namespace tarnly::updater
