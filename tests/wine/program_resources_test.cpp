// What Windows reads from tarnly.exe before it runs a line of it: a GUI program (no
// console window; tarnly.com beside it is the console one), one manifest (per-monitor DPI awareness v2, Common Controls
// 6, run as the invoker, the supported systems), the version resource of this build, and an icon for every size the
// shell asks for (16 to 256 pixels). Resource types by number (24 a manifest, 14 an icon group): the headers name them
// in the narrow form only.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef TARNLY_PROGRAM_VERSION
#error "TARNLY_PROGRAM_VERSION is the project's version"
#endif

namespace {

namespace fs = std::filesystem;

// Looks in the folder of the running test, so tarnly.exe has to be beside it. GetModuleFileNameW
// returns the number of characters written without the terminator, and the resize cuts the unused
// zeros off the buffer; left in, they would become part of the path.
fs::path program() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return fs::path(path).parent_path() / "tarnly.exe";
}

// Lets unique_ptr release the module on every way out of a test, including a failed ASSERT.
// unique_ptr does not call it for a null handle.
struct LibraryFree {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Resources = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

// Mapped as data, the program's code does not run and its imports are not loaded. A failed load
// gives an empty pointer, which the callers must check before using it.
Resources open_resources() {
  return Resources(
      LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// Takes the type before the name, the reverse of FindResourceW. The bytes are copied, so the
// result stays valid after the module is freed. A missing resource gives an empty string, which
// callers treat as a failure.
std::string resource_bytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const char*>(LockResource(loaded));
  return data == nullptr ? std::string() : std::string(data, SizeofResource(module, found));
}

// The last parameter carries the address of the caller's int. Returning TRUE keeps the enumeration
// going; FALSE would end it at the first name, and a second manifest would go uncounted.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// tarnly.exe runs without a console; tarnly.com beside it is the command line for
// terminals, which wait for a console program and show its output.
TEST(ProgramResources, TheAppIsAGuiProgramAndItsCommandLineAConsoleOne) {
  struct Case {
    const char* file;
    WORD subsystem;
  };
  for (const Case& c :
       {Case{"tarnly.exe", IMAGE_SUBSYSTEM_WINDOWS_GUI}, Case{"tarnly.com", IMAGE_SUBSYSTEM_WINDOWS_CUI}}) {
    SCOPED_TRACE(c.file);
    const fs::path path = program().parent_path() / c.file;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each size check comes before the copy that relies on it, so a cut-off file fails the test
    // instead of reading past the buffer. The headers are copied out with memcpy because nothing
    // promises that they are aligned in the bytes.
    ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, bytes.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    // e_lfanew is the offset of the NT headers from the start of the file.
    ASSERT_GE(bytes.size(), static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64));
    IMAGE_NT_HEADERS64 nt{};
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, c.subsystem);
  }
}

TEST(ProgramResources, OneManifestWithTheSettingsWindowsReads) {
  const Resources module = open_resources();
  ASSERT_TRUE(module);
  int manifests = 0;
  // Counts the manifests under any number; the lookup below finds only number 1, so it could not
  // reveal a second one.
  EnumResourceNamesW(module.get(), MAKEINTRESOURCEW(24), count_name, reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
  const std::string manifest = resource_bytes(module.get(), MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty()) << "no manifest with the number 1, the one a program's loader reads";
  for (const char* part : {
           ">PerMonitorV2</dpiAwareness>",
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "level=\"asInvoker\"",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
       }) {
    // The settings may wrap across lines: compare without runs of white space.
    std::string flat;
    // Line ends become spaces and a space after a space is dropped, so an attribute on the next,
    // indented line is one space away from the one before it, as in the parts searched for. Tabs
    // are kept as they are.
    for (char c : manifest) {
      if (c == '\r' || c == '\n') c = ' ';
      if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
      flat += c;
    }
    EXPECT_NE(flat.find(part), std::string::npos) << part << "\n" << manifest;
  }
}

TEST(ProgramResources, TheVersionResourceIsThisBuildsVersion) {
  const std::wstring path = program().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  // VerQueryValueW points this into block, so block has to outlive every use of it.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Three of the four 16-bit numbers make up the text: 0x00010002 and 0x00030000 give "1.2.3". The
  // fourth, the low word of dwFileVersionLS, is only compared with its product counterpart below.
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, TARNLY_PROGRAM_VERSION);
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  // The texts are stored apart from the numbers above and could differ from them. They are looked
  // up in the 040904B0 block only, so the resource must keep them under that language and code
  // page.
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), (std::wstring(L"\\StringFileInfo\\040904B0\\") + name).c_str(),
                               reinterpret_cast<void**>(&text), &length))
        << name;
    const std::string expected = TARNLY_PROGRAM_VERSION;
    EXPECT_EQ(std::wstring(text), std::wstring(expected.begin(), expected.end())) << name;
  }
}

#pragma pack(push, 2)
// Packed to 2 bytes, an entry takes 14 bytes, as in the resource. Default alignment would pad it
// to 16, and every entry after the first would be read from the wrong place.
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct IconGroupHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

TEST(ProgramResources, TheIconHasEverySizeFrom16To256) {
  const Resources module = open_resources();
  ASSERT_TRUE(module);
  const std::string group = resource_bytes(module.get(), MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  IconGroupHeader header{};
  std::memcpy(&header, group.data(), sizeof header);
  // Covers the whole table before the loop reads it: seven entries need 6 + 7 * 14 = 104 bytes.
  ASSERT_GE(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));
  // A set, because one size may appear several times with different colour depths.
  std::set<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    // 0 stands for 256.
    sizes.insert(entry.width == 0 ? 256 : entry.width);
    // Compares the stored bytes, so a 256-pixel icon passes as 0 and 0.
    EXPECT_EQ(entry.width, entry.height);
  }
  // Sizes beyond these are allowed; only a missing one fails.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) EXPECT_TRUE(sizes.contains(size)) << size;
}

}  // namespace
