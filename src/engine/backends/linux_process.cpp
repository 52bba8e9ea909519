#include "engine/backends/linux_process.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "engine/text.hpp"

namespace tarnly::engine {

std::string linux_executable_path(std::uint32_t process_id) {
  if (process_id == 0) return {};
  const std::filesystem::path link = "/proc/" + std::to_string(process_id) + "/exe";
  std::error_code error;
  std::string target = std::filesystem::read_symlink(link, error).native();
  if (error) return {};
  // Once a package upgrade has replaced the file, the kernel names the running image
  // "<path> (deleted)"; the program is still the one at <path>. A file really named
  // so is the running image itself, and keeps its name.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted) && !std::filesystem::equivalent(link, target, error))
    target.resize(target.size() - deleted.size());
  return text::sanitize_utf8(target);
}

std::optional<std::uint64_t> linux_process_start_time(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(process_id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may itself hold spaces and parentheses.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  // Fields 3 to 21 come before the start time.
  for (int i = 3; i <= 21; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

}  // namespace tarnly::engine
