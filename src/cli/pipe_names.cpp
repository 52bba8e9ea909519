/*
 * Builds the name and access list that tie the command pipe to one user, and the name also to one
 * logon session. The user's SID is read from a process's token and turned into text. If any step
 * of that fails, the result is nullopt, and pipe_name passes it on rather than build a name
 * without a user.
 */
#include "cli/pipe_names.hpp"

#include <sddl.h>

#include <vector>

#include "common/wide_text.hpp"

namespace tarnly::cli::pipe {
namespace {

std::optional<std::wstring> token_user_sid(HANDLE token) {
  // The first call has no buffer and just reports the size needed; zero means even that failed.
  DWORD size = 0;
  (void)GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == FALSE) return std::nullopt;
  // `User.Sid` points into `buffer`, which must outlive the conversion below.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(user->User.Sid, &text) == FALSE) return std::nullopt;
  std::wstring sid(text);
  // The system allocated `text`, so it is freed here once copied.
  LocalFree(text);
  return sid;
}

std::optional<std::wstring> user_sid_of(HANDLE process) {
  HANDLE raw = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &raw) == FALSE) return std::nullopt;
  const Handle token(raw);
  return token_user_sid(token.get());
}

}  // namespace

// GetCurrentProcess gives a pseudo handle that needs no closing, hence no Handle around it.
std::optional<std::wstring> current_user_sid() { return user_sid_of(GetCurrentProcess()); }

std::optional<std::wstring> process_user_sid(DWORD id) {
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return std::nullopt;
  return user_sid_of(process.get());
}

std::optional<std::wstring> pipe_name(std::string_view identifier) {
  const auto sid = current_user_sid();
  if (!sid) return std::nullopt;
  DWORD session = 0;
  (void)ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + widen(identifier) + L".commands." + std::to_wstring(session) + L"." + *sid;
}

std::wstring owner_only_sddl(const std::wstring& sid) {
  // Protected (P): nothing is inherited; one entry, full access for the user alone.
  return L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
}

}  // namespace tarnly::cli::pipe
