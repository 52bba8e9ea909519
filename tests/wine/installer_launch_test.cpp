// The updater's last step on Windows: a downloaded installer is recognised by its first
// bytes, gets its passive command line, and is started by the real platform_launcher()
// ShellExecuteW. A stand-in installer records how it was started.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h and tlhelp32.h need windows.h first.
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/text.hpp"
#include "updater/installer.hpp"
#include "updater/updater.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

namespace fs = std::filesystem;
using updater::InstallerKind;
using Bytes = std::vector<std::uint8_t>;

std::string utf8(const std::wstring& text) { return text::utf16_to_utf8(std::u16string(text.begin(), text.end())); }

std::wstring wide(const std::string& text) {
  const std::u16string units = text::utf8_to_utf16(text);
  return {units.begin(), units.end()};
}

// How the updater names a file: UTF-8 text.
std::string path_text(const fs::path& path) { return utf8(path.wstring()); }

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path_text(path);
}

std::string environment(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), length));
  return utf8(value);
}

// A new folder under the user's temporary folder, named with a space and non-ASCII
// letters as real user folders often are; removed with its files at the end. Removal
// waits for programs started from it to let go of their files.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const fs::path base = fs::temp_directory_path();
    for (unsigned n = 0;; ++n) {
      path_ =
          base / (L"tarnly update \u00C4\u00D6 " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n));
      std::error_code error;
      if (fs::create_directory(path_, error)) break;
      if (error) {
        ADD_FAILURE() << "cannot create " << path_text(path_) << ": " << error.message();
        break;
      }
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    const bool removed = poll_until([&] {
      std::error_code error;
      fs::remove_all(path_, error);
      return !error && !fs::exists(path_, error);
    });
    EXPECT_TRUE(removed) << "cannot remove " << path_text(path_);
  }

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable of this process (inherited by what it starts) and
// restores the earlier state at the end.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    const DWORD length = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (length > 0) {
      std::wstring old(length, L'\0');
      old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), length));
      old_ = std::move(old);
    }
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// What the stand-in installer wrote: its own path and its command line.
struct Record {
  std::wstring program_path;
  std::wstring command_line;
};

std::optional<Record> wait_for_record(const fs::path& file) {
  // The stand-in renames a complete record into place, so existing means complete.
  if (!poll_until([&] { return fs::exists(file); })) return std::nullopt;
  const Bytes bytes = read_bytes(file);
  const std::string text(bytes.begin(), bytes.end());
  const auto first = text.find('\n');
  const auto second = text.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  return Record{wide(text.substr(0, first)), wide(text.substr(first + 1, second - first - 1))};
}

// The words a Windows program reads from its command line.
std::vector<std::wstring> command_line_words(const std::wstring& line) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(CommandLineToArgvW(line.c_str(), &count), &LocalFree);
  if (!words) return {};
  return {words.get(), words.get() + count};
}

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A zip archive with one stored (uncompressed) entry, as a release may ship its setup
// program.
Bytes stored_zip(const std::string& name, const Bytes& content) {
  Bytes zip;
  const auto put = [&zip](std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) zip.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto size = static_cast<std::uint32_t>(content.size());
  const auto name_length = static_cast<std::uint32_t>(name.size());
  const std::uint32_t crc = crc32(content);

  put(0x04034b50, 4);  // local file header
  put(20, 2);          // version needed
  put(0, 2);           // flags
  put(0, 2);           // method: stored
  put(0, 4);           // time and date
  put(crc, 4);
  put(size, 4);
  put(size, 4);
  put(name_length, 2);
  put(0, 2);  // extra length
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), content.begin(), content.end());

  const auto directory = static_cast<std::uint32_t>(zip.size());
  put(0x02014b50, 4);  // central directory entry
  put(20, 2);          // version made by
  put(20, 2);          // version needed
  put(0, 2);           // flags
  put(0, 2);           // method
  put(0, 4);           // time and date
  put(crc, 4);
  put(size, 4);
  put(size, 4);
  put(name_length, 2);
  put(0, 2);  // extra length
  put(0, 2);  // comment length
  put(0, 2);  // disk
  put(0, 2);  // internal attributes
  put(0, 4);  // external attributes
  put(0, 4);  // local header offset
  zip.insert(zip.end(), name.begin(), name.end());
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory;

  put(0x06054b50, 4);  // end of central directory
  put(0, 2);
  put(0, 2);
  put(1, 2);
  put(1, 2);
  put(directory_size, 4);
  put(directory, 4);
  put(0, 2);
  return zip;
}

// The stand-in installer as a download would bring it: a fresh copy of its bytes.
Bytes standin_installer() { return read_bytes(test_directory() + L"tarnly_wine_standin_installer.exe"); }

// An MSI package by its first bytes only (the compound-file signature); nothing can
// install it.
Bytes dummy_msi_package() {
  Bytes package = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  package.resize(4096, 0);
  return package;
}

updater::Installer recognised(const Bytes& file) {
  auto outcome = updater::recognise_installer(file, "windows");
  if (!outcome) {
    ADD_FAILURE() << "not recognised: " << outcome.text();
    return {};
  }
  return std::move(outcome).value();
}

// The running processes that this process started with the given executable name.
std::vector<DWORD> children_named(const wchar_t* name) {
  std::vector<DWORD> found;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  const UniqueHandle owner(snapshot);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more != FALSE; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() && lstrcmpiW(entry.szExeFile, name) == 0) {
      found.push_back(entry.th32ProcessID);
    }
  }
  return found;
}

class InstallerLaunch : public ::testing::Test {
 protected:
  TemporaryFolder folder;
};

TEST_F(InstallerLaunch, ExecutableInstallerStartsWithThePassiveUpdateArguments) {
  const Bytes file = standin_installer();
  ASSERT_GE(file.size(), 2u);
  ASSERT_EQ(std::string(file.begin(), file.begin() + 2), "MZ");

  const updater::Installer installer = recognised(file);
  EXPECT_EQ(installer.kind, InstallerKind::executable);
  EXPECT_EQ(installer.bytes, file);
  const fs::path setup = folder.path() / wide(installer.file_name);
  write_bytes(setup, installer.bytes);

  const updater::InstallCommand command = updater::install_command(installer.kind, path_text(setup));
  // The setup waits for this process (the app), which lets go of its window and lock
  // before it ends.
  const std::string waits_for = "/PID=" + std::to_string(GetCurrentProcessId());
  EXPECT_EQ(command.program, path_text(setup));
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"/P", "/UPDATE", waits_for}));
  EXPECT_EQ(command.parameters, "/P /UPDATE " + waits_for);
  EXPECT_EQ(command.installer_path, path_text(setup));

  EXPECT_TRUE(updater::platform_launcher()(command).ok());

  const auto record = wait_for_record(setup.wstring() + L".record");
  ASSERT_TRUE(record) << "the installer did not start";
  EXPECT_TRUE(fs::equivalent(record->program_path, setup)) << utf8(record->program_path);
  // The program first, then exactly the three switches: this build asks for no relaunch.
  const std::vector<std::wstring> words = command_line_words(record->command_line);
  ASSERT_EQ(words.size(), 4u) << utf8(record->command_line);
  EXPECT_TRUE(fs::equivalent(words[0], setup)) << utf8(words[0]);
  EXPECT_EQ(words[1], L"/P");
  EXPECT_EQ(words[2], L"/UPDATE");
  EXPECT_EQ(words[3], L"/PID=" + std::to_wstring(GetCurrentProcessId()));
}

TEST_F(InstallerLaunch, ExecutableInsideAZipArchiveIsTakenOutAndStarted) {
  const Bytes setup_program = standin_installer();
  const updater::Installer installer = recognised(stored_zip("Tarnly Setup 0.3.1.exe", setup_program));
  EXPECT_EQ(installer.kind, InstallerKind::executable);
  EXPECT_EQ(installer.bytes, setup_program);
  const fs::path setup = folder.path() / wide(installer.file_name);
  write_bytes(setup, installer.bytes);

  // The record goes where the environment says, which the installer inherits.
  const fs::path record_file = folder.path() / L"from the environment.record";
  const ScopedEnvironment record_here(L"TARNLY_STANDIN_RECORD", record_file.wstring());
  EXPECT_TRUE(updater::platform_launcher()(updater::install_command(installer.kind, path_text(setup))).ok());

  const auto record = wait_for_record(record_file);
  ASSERT_TRUE(record) << "the installer did not start";
  EXPECT_TRUE(fs::equivalent(record->program_path, setup)) << utf8(record->program_path);
  const std::vector<std::wstring> words = command_line_words(record->command_line);
  ASSERT_EQ(words.size(), 4u) << utf8(record->command_line);
  EXPECT_EQ(words[1], L"/P");
  EXPECT_EQ(words[2], L"/UPDATE");
  EXPECT_EQ(words[3], L"/PID=" + std::to_wstring(GetCurrentProcessId()));
}

TEST_F(InstallerLaunch, MsiPackageCommandLineNamesTheSystemMsiexec) {
  const Bytes package = dummy_msi_package();
  const updater::Installer installer = recognised(package);
  EXPECT_EQ(installer.kind, InstallerKind::msi);
  const std::string path = path_text(folder.path() / wide(installer.file_name));

  const updater::InstallCommand given =
      updater::windows_install_command(InstallerKind::msi, path, std::string("C:\\Windows"));
  EXPECT_EQ(given.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(given.arguments, (std::vector<std::string>{"/i", path, "/passive", "/promptrestart"}));
  EXPECT_EQ(given.parameters, "/i \"" + path + "\" /passive /promptrestart");
  EXPECT_EQ(given.installer_path, path);
  EXPECT_EQ(updater::windows_install_command(InstallerKind::msi, path, std::nullopt).program, "msiexec.exe");

  // As the updater builds it: from this process's SYSTEMROOT.
  const std::string system_root = environment(L"SYSTEMROOT");
  ASSERT_FALSE(system_root.empty());
  const updater::InstallCommand command = updater::install_command(InstallerKind::msi, path);
  EXPECT_EQ(command.program, system_root + "\\System32\\msiexec.exe");
  EXPECT_EQ(command.arguments, given.arguments);
  EXPECT_EQ(command.parameters, given.parameters);
  EXPECT_NE(GetFileAttributesW(wide(command.program).c_str()), INVALID_FILE_ATTRIBUTES)
      << command.program << " does not exist";
  // msiexec reads the quoted path, spaces and all, as one word.
  EXPECT_EQ(command_line_words(L"msiexec.exe " + wide(command.parameters)),
            (std::vector<std::wstring>{L"msiexec.exe", L"/i", wide(path), L"/passive", L"/promptrestart"}));
}

TEST_F(InstallerLaunch, MsiexecStartIsReportedAsAStart) {
  const updater::Installer installer = recognised(dummy_msi_package());
  const fs::path package = folder.path() / wide(installer.file_name);
  write_bytes(package, installer.bytes);

  EXPECT_TRUE(updater::platform_launcher()(updater::install_command(installer.kind, path_text(package))).ok());

  // The package is none, so msiexec fails on it; whether it ends by itself or stays
  // with an error message, it must not outlive the test (nor hold the package open).
  for (const DWORD id : children_named(L"msiexec.exe")) {
    const HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (opened == nullptr) continue;  // already gone
    const UniqueHandle process(opened);
    // Bounds a hung msiexec only; how long it takes is not under test.
    if (WaitForSingleObject(process.get(), 30000) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process.get(), &code);
      std::cout << "msiexec ended with exit code " << code << "\n";
    } else {
      std::cout << "msiexec was still running; ended by the test\n";
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 30000);
    }
  }
}

TEST_F(InstallerLaunch, InstallerThatCannotBeStartedAnswersTheShellExecuteCode) {
  const fs::path missing = folder.path() / L"missing setup.exe";
  const auto answer = updater::platform_launcher()(
      updater::windows_install_command(InstallerKind::executable, path_text(missing), std::nullopt));
  ASSERT_FALSE(answer.ok()) << "a missing installer was reported as started";

  const std::string prefix = "ShellExecuteW failed with code ";
  const std::string& text = answer.text();
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  const std::string code = text.substr(prefix.size());
  ASSERT_FALSE(code.empty()) << text;
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) << text;
  // ShellExecute answers SE_ERR_FNF for a file that does not exist.
  EXPECT_EQ(code, std::to_string(SE_ERR_FNF)) << text;
}

}  // namespace
}  // namespace tarnly::wine_testing
