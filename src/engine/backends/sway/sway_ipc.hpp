#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

// A client of sway's IPC socket: each message is the magic "i3-ipc", a 32-bit payload
// length and a 32-bit type in the host's byte order, then the JSON payload.
namespace tarnly::engine::sway {

enum class MessageType : std::uint32_t {
  run_command = 0,
  get_workspaces = 1,
  subscribe = 2,
  get_tree = 4,
  get_version = 7,
};

// Event messages carry the type with the high bit set.
inline constexpr std::uint32_t event_bit = 0x80000000U;
inline constexpr std::uint32_t window_event = event_bit | 3U;
inline constexpr std::uint32_t binding_event = event_bit | 5U;

struct Message {
  std::uint32_t type = 0;
  std::string payload;
};

// The socket path for this session: $SWAYSOCK, or empty.
std::string socket_path();

// Whether `path` is a socket that answers as sway's IPC does: a socket left by an earlier
// sway login (its $SWAYSOCK kept in the environment) refuses the connection or says nothing.
bool socket_answers(const std::string& path);

// One connection to the socket. Not thread-safe: its owner serialises the calls.
class IpcConnection {
 public:
  // Fails with a text naming the socket when it cannot be reached.
  static Result<IpcConnection> open(const std::string& path);

  IpcConnection(IpcConnection&& other) noexcept;
  IpcConnection& operator=(IpcConnection&& other) noexcept;
  IpcConnection(const IpcConnection&) = delete;
  IpcConnection& operator=(const IpcConnection&) = delete;
  ~IpcConnection();

  // Sends one request and reads messages until its reply (events read on the way are
  // dropped: a request connection subscribes to nothing). nullopt once the connection broke.
  std::optional<nlohmann::json> request(MessageType type, std::string_view payload);
  // Runs a command; true when sway reported every part of it a success.
  bool run(std::string_view command);

  bool send(std::uint32_t type, std::string_view payload);
  // Blocks until one whole message arrived; nullopt once the connection broke.
  std::optional<Message> receive();
  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit IpcConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A string quoted for sway's command parser.
std::string command_string(std::string_view text);

}  // namespace tarnly::engine::sway
