#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// The installer side of an update: recognising a downloaded file and the command that
// starts it. Portable (no system libraries beyond zlib), so the Windows build shares it.
namespace tarnly::updater {

enum class InstallerKind {
  debian_package,  // "!<arch>\ndebian-binary": the Linux build's own package
  executable,      // "MZ": a Windows setup program
  msi,             // D0 CF 11 E0 A1 B1 1A E1: a Windows Installer package
};

struct Installer {
  InstallerKind kind;
  std::vector<std::uint8_t> bytes;  // the installer itself (taken out of a zip archive if needed)
  std::string file_name;            // name to give it in the temporary folder
};

// Recognises `file` by its first bytes. For the "windows" target: an executable, an MSI
// package, or a zip archive holding one (the first ".exe" or ".msi" entry); for any other
// target: the Debian package. Failure texts: "invalid updater binary format", or "binary
// for the current target not found in the archive".
Result<Installer> recognise_installer(std::span<const std::uint8_t> file, std::string_view target);

// How to start an installer. `program` and `arguments` form the argument vector (POSIX
// spawn, never a shell); `parameters` is the same arguments as one Windows command-line
// text, as ShellExecuteW takes them.
struct InstallCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::string parameters;
  std::string installer_path;  // the installer file in its private temporary folder
  std::string signature_path;  // Linux: its signature beside it, removed with it
  std::string relaunch;        // Linux: the app started again when the install did not happen
};

// Linux: the privileged helper, run by the desktop's privilege prompt, copies the download
// as it was signed to a place only root can write, verifies it there and installs it with
// apt-get. Every program is named by absolute path.
struct DebianInstall {
  std::string privilege_program;  // pkexec
  std::string helper;             // the install helper the privilege policy names
  std::string signed_file;        // the download, exactly as signed
  std::string signature_file;     // its minisign signature file
  std::string relaunch;           // this app, started again if the prompt or the install fails
};
InstallCommand debian_install_command(const DebianInstall& install);

// Windows, passive install: "<setup.exe>" with "/P /UPDATE" (and "/PID=<app_process>", the
// app the setup waits for: it lets go of its window and lock before its process ends), or
// "<SYSTEMROOT>\System32\msiexec.exe" with "/i "<package>" /passive /promptrestart"
// ("msiexec.exe" alone when SYSTEMROOT is not set).
InstallCommand windows_install_command(InstallerKind kind, const std::string& installer_path,
                                       const std::optional<std::string>& system_root,
                                       std::optional<std::uint32_t> app_process = std::nullopt);

// The command for a Windows installer of either kind, for this process's app; reads
// SYSTEMROOT for an MSI package.
InstallCommand install_command(InstallerKind kind, const std::string& installer_path);

}  // namespace tarnly::updater
