// The installer's helper for the user's PATH (HKCU\Environment\Path), which can be longer
// than the installer's own strings (1024 characters): read and written here with its real
// length, up to what Windows takes for one environment variable.
//
//   setup_path add <folder>      appends the folder unless it is an entry already
//   setup_path remove <folder>   takes every entry that is the folder off again
//
// Entries compare without regard to case and to a trailing backslash; every other entry,
// its order and the value's type (REG_EXPAND_SZ unless it was REG_SZ) stay as they were.
// Running programs (Explorer, new terminals) hear of a change, waited for at most 1 s.
//
// Exit codes: 0 changed; 1 nothing to change (there already, or not there); 2 the value
// cannot be read or written; 3 the PATH would be longer than Windows allows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The longest value of one environment variable, without its end.
constexpr std::size_t longest_path = 32766;
constexpr wchar_t key[] = L"Environment";
constexpr wchar_t name[] = L"Path";

struct Value {
  std::wstring text;
  DWORD type = REG_EXPAND_SZ;
};

// The PATH as stored (unexpanded); an empty one when there is none, nothing on a failure.
std::optional<Value> read_path() {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return Value{};
  Value value;
  std::vector<wchar_t> buffer(longest_path + 2, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegQueryValueExW(opened, name, nullptr, &value.type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status == ERROR_MORE_DATA) {
      buffer.assign(size / sizeof(wchar_t) + 2, L'\0');
      continue;
    }
    RegCloseKey(opened);
    if (status == ERROR_FILE_NOT_FOUND) return Value{};
    if (status != ERROR_SUCCESS || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) return std::nullopt;
    value.text.assign(buffer.data(), wcsnlen(buffer.data(), size / sizeof(wchar_t)));
    return value;
  }
}

bool write_path(const Value& value) {
  if (value.text.empty()) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
  return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, value.type, value.text.c_str(),
                         static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void announce() {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                      1000, &ignored);
}

std::wstring_view without_end_slash(std::wstring_view entry) {
  while (entry.size() > 1 && (entry.back() == L'\\' || entry.back() == L'/')) entry.remove_suffix(1);
  return entry;
}

bool same_folder(std::wstring_view entry, std::wstring_view folder) {
  entry = without_end_slash(entry);
  folder = without_end_slash(folder);
  return !entry.empty() && CompareStringOrdinal(entry.data(), static_cast<int>(entry.size()), folder.data(),
                                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

std::vector<std::wstring_view> entries(std::wstring_view path) {
  std::vector<std::wstring_view> found;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(L';', start);
    found.push_back(path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos) return found;
    start = end + 1;
  }
}

int add(const std::wstring& folder) {
  auto value = read_path();
  if (!value) return 2;
  for (const auto entry : entries(value->text)) {
    if (same_folder(entry, folder)) return 1;
  }
  std::wstring changed = value->text;
  if (!changed.empty() && changed.back() != L';') changed += L';';
  changed += folder;
  if (changed.size() > longest_path) return 3;
  value->text = std::move(changed);
  if (!write_path(*value)) return 2;
  announce();
  return 0;
}

int remove(const std::wstring& folder) {
  auto value = read_path();
  if (!value) return 2;
  std::wstring kept;
  bool removed = false;
  bool first = true;
  for (const auto entry : entries(value->text)) {
    if (same_folder(entry, folder)) {
      removed = true;
      continue;
    }
    if (!first) kept += L';';
    kept += entry;
    first = false;
  }
  if (!removed) return 1;
  value->text = std::move(kept);
  if (!write_path(*value)) return 2;
  announce();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || argv[2][0] == L'\0') return 2;
  const std::wstring_view verb = argv[1];
  if (verb == L"add") return add(argv[2]);
  if (verb == L"remove") return remove(argv[2]);
  return 2;
}
