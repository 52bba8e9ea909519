#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What every Linux backend and the recovery read about a process, from /proc.
namespace tarnly::engine {

// A Linux process's executable (/proc/PID/exe) as valid UTF-8, or empty.
std::string linux_executable_path(std::uint32_t process_id);

// A Linux process's start time in clock ticks since boot (/proc/PID/stat, field 22).
std::optional<std::uint64_t> linux_process_start_time(std::uint32_t process_id);

}  // namespace tarnly::engine
