/*
 * Sorts a downloaded update by its leading bytes and builds the command that starts it. For the
 * "windows" target, recognise_installer takes a bare setup program or MSI package as it is and
 * unpacks a zip archive through installer_from_zip, which calls inflate_raw for deflated entries;
 * for other targets it accepts the Debian package alone. Failures come back as Result values. The
 * command builders work on paths and only fill in an InstallCommand: starting the process, and on
 * Linux deleting the files afterwards, is left to the platform launcher.
 */
#include "updater/installer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "updater/failure_texts.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tarnly::updater {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// The ar archive header followed by the name of the first member, so an ar archive that begins
// with another member is refused.
constexpr std::string_view debian_magic = "!<arch>\ndebian-binary";
constexpr std::string_view msi_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The second signature is the end record of an archive with no entries. It passes here, and
// installer_from_zip then answers that the binary is not in the archive.
bool is_zip(Bytes data) {
  return starts_with(data, std::string_view("PK\x03\x04", 4)) || starts_with(data, std::string_view("PK\x05\x06", 4)) ||
         starts_with(data, std::string_view("PK\x07\x08", 4));
}

Failure failure(std::string_view text) { return Failure{std::string(text)}; }

// Little-endian read of up to 4 bytes with no bounds check: the caller must already know that at +
// width fits in the data. The bytes 50 4B 05 06 give 0x06054b50.
std::uint32_t read_le(Bytes data, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | data[at + i - 1];
  return value;
}

// Only letters of the name are lowered, so the suffix must be given in lower case: "Setup.EXE"
// matches ".exe", but a suffix of ".EXE" would match nothing.
bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

// Raw deflate (zip method 8), refusing output beyond the size the archive declared.
std::optional<std::vector<std::uint8_t>> inflate_raw(Bytes compressed, std::size_t expected_size) {
  z_stream stream{};
  // Negative window bits tell zlib that the data has no zlib header or checksum, which is how zip
  // stores it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  // Declared after inflateInit2 has succeeded, so each return below releases the zlib state.
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{stream};
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  // zlib takes a non-const pointer but does not write through next_in.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    // Input that runs out after some output ends here too: the next call can make no progress and
    // returns Z_BUF_ERROR.
    if (status != Z_OK && status != Z_STREAM_END) return std::nullopt;
    const auto produced = buffer.size() - stream.avail_out;
    // Tested before appending, so the output never grows past the declared size, however far the
    // data would expand.
    if (out.size() + produced > expected_size) return std::nullopt;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
    if (status == Z_OK && produced == 0 && stream.avail_in == 0) return std::nullopt;  // truncated stream
  }
  if (out.size() != expected_size) return std::nullopt;
  return out;
}

// The first ".exe" or ".msi" entry of a zip archive, read through its central directory.
Result<Installer> installer_from_zip(Bytes zip) {
  constexpr std::size_t end_record_size = 22;
  if (zip.size() < end_record_size) return failure(texts::invalid_binary_format);
  // The end record sits at the end, after a comment of at most 65535 bytes.
  std::size_t end_record = zip.size() - end_record_size;
  // Lowest offset worth searching. A 100000-byte file is searched from 99978 down to 34443; a
  // 100-byte file from 78 down to 0.
  const std::size_t lowest = zip.size() > end_record_size + 0xFFFF ? zip.size() - end_record_size - 0xFFFF : 0;
  while (read_le(zip, end_record, 4) != 0x06054b50) {
    if (end_record == lowest) return failure(texts::invalid_binary_format);
    --end_record;
  }
  const std::size_t entries = read_le(zip, end_record + 10, 2);
  std::size_t at = read_le(zip, end_record + 16, 4);
  for (std::size_t i = 0; i < entries; ++i) {
    // Offsets and lengths come from the archive itself, so each record is bounds-checked and its
    // signature compared before its fields are read.
    if (at + 46 > zip.size() || read_le(zip, at, 4) != 0x02014b50) return failure(texts::invalid_binary_format);
    const auto flags = read_le(zip, at + 8, 2);
    const auto method = read_le(zip, at + 10, 2);
    // Sizes are taken from the central directory because a local header may hold zeros when the
    // sizes follow the data.
    const std::size_t compressed_size = read_le(zip, at + 20, 4);
    const std::size_t size = read_le(zip, at + 24, 4);
    const std::size_t name_length = read_le(zip, at + 28, 2);
    const std::size_t extra_length = read_le(zip, at + 30, 2);
    const std::size_t comment_length = read_le(zip, at + 32, 2);
    const std::size_t local_header = read_le(zip, at + 42, 4);
    if (at + 46 + name_length > zip.size()) return failure(texts::invalid_binary_format);
    const std::string_view name(reinterpret_cast<const char*>(zip.data() + at + 46), name_length);
    // Moves on to the next record before the name is judged, so that the continue below needs no
    // further step.
    at += 46 + name_length + extra_length + comment_length;

    const bool exe = ends_with_ignoring_case(name, ".exe");
    if (!exe && !ends_with_ignoring_case(name, ".msi")) continue;
    // Encrypted entries (flag bit 0) cannot be read; other methods than stored and deflate are not used.
    if ((flags & 1U) != 0 || (method != 0 && method != 8)) return failure(texts::invalid_binary_format);
    if (local_header + 30 > zip.size() || read_le(zip, local_header, 4) != 0x04034b50) {
      return failure(texts::invalid_binary_format);
    }
    // The local header has its own name and extra lengths, and the extra field can differ from the
    // central one. With a 9-byte name and 28 extra bytes, data starts 67 bytes after the header.
    const std::size_t data_start =
        local_header + 30 + read_le(zip, local_header + 26, 2) + read_le(zip, local_header + 28, 2);
    // The first test must come first: it keeps the subtraction in the second from wrapping around.
    if (data_start > zip.size() || compressed_size > zip.size() - data_start) {
      return failure(texts::invalid_binary_format);
    }
    const Bytes data = zip.subspan(data_start, compressed_size);
    std::optional<std::vector<std::uint8_t>> content;
    if (method == 0) {
      // A stored entry must have equal sizes; otherwise content stays empty and the entry is
      // refused below.
      if (compressed_size == size) content.emplace(data.begin(), data.end());
    } else {
      content = inflate_raw(data, size);
    }
    if (!content) return failure(texts::invalid_binary_format);
    // The file name is fixed, not taken from the archive, so folders or odd characters in an entry
    // name never reach the path.
    if (exe) return Installer{InstallerKind::executable, std::move(*content), "tarnly-update-setup.exe"};
    return Installer{InstallerKind::msi, std::move(*content), "tarnly-update.msi"};
  }
  // Reached only when no name matched. The first matching entry decides the outcome: if it cannot
  // be read, later ones are not tried.
  return failure(texts::binary_not_in_archive);
}

std::string quoted(const std::string& text) { return '"' + text + '"'; }

}  // namespace

Result<Installer> recognise_installer(Bytes file, std::string_view target) {
  if (target != "windows") {
    if (starts_with(file, debian_magic)) {
      return Installer{InstallerKind::debian_package, {file.begin(), file.end()}, "tarnly-update.deb"};
    }
    return failure(texts::invalid_binary_format);
  }
  if (is_zip(file)) return installer_from_zip(file);
  if (starts_with(file, "MZ"))
    return Installer{InstallerKind::executable, {file.begin(), file.end()}, "tarnly-update-setup.exe"};
  if (starts_with(file, msi_magic))
    return Installer{InstallerKind::msi, {file.begin(), file.end()}, "tarnly-update.msi"};
  return failure(texts::invalid_binary_format);
}

// Hands the helper the signed download and its signature. Both paths are also kept in the command
// because the Linux launcher deletes the two files and then removes the download's folder, which
// works only if nothing else is left in it.
InstallCommand debian_install_command(const DebianInstall& install) {
  return {install.privilege_program,
          {install.helper, install.signed_file, install.signature_file},
          {},
          install.signed_file,
          install.signature_file,
          install.relaunch};
}

InstallCommand windows_install_command(InstallerKind kind, const std::string& installer_path,
                                       const std::optional<std::string>& system_root,
                                       std::optional<std::uint32_t> app_process) {
  if (kind == InstallerKind::msi) {
    // With a system root of "C:\Windows" this is "C:\Windows\System32\msiexec.exe".
    const std::string msiexec = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    // The path is quoted only in the single-text form, where a space would otherwise split it; in
    // the vector it is already one element. Keep both forms in step.
    return {msiexec,
            {"/i", installer_path, "/passive", "/promptrestart"},
            "/i " + quoted(installer_path) + " /passive /promptrestart",
            installer_path};
  }
  if (!app_process) return {installer_path, {"/P", "/UPDATE"}, "/P /UPDATE", installer_path};
  // Process 4321 gives "/PID=4321". The MSI branch above does not use the process id.
  const std::string waits_for = "/PID=" + std::to_string(*app_process);
  return {installer_path, {"/P", "/UPDATE", waits_for}, "/P /UPDATE " + waits_for, installer_path};
}

InstallCommand install_command(InstallerKind kind, const std::string& installer_path) {
  std::optional<std::string> system_root;
  // An empty variable counts as unset; otherwise the program path would begin at "\System32".
  if (const char* value = std::getenv("SYSTEMROOT"); value != nullptr && *value != '\0') system_root = value;
#ifdef _WIN32
  const auto this_process = static_cast<std::uint32_t>(_getpid());
#else
  const auto this_process = static_cast<std::uint32_t>(getpid());
#endif
  return windows_install_command(kind, installer_path, system_root, this_process);
}

}  // namespace tarnly::updater
