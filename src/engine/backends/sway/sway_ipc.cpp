/*
 * Speaks sway's IPC over a Unix stream socket. Opening gives an object that owns the descriptor
 * and passes it on by move. A request is framed and written whole, then messages are read until
 * one without the event bit arrives, and that one is parsed as JSON. Failures come back as false,
 * nullopt or a Failure text, and bad JSON is reported the same way as a broken connection.
 */
#include "engine/backends/sway/sway_ipc.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarnly::engine::sway {
namespace {

constexpr std::string_view magic = "i3-ipc";
constexpr std::size_t header_size = 14;  // magic, length, type
// No reply of sway's comes near this; a larger length means a broken stream.
constexpr std::uint32_t largest_payload = 256U * 1024U * 1024U;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE could end the process.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A read of 0 means the peer closed, so a message cut short is a failure. An expired receive
// timeout ends here as false too.
bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string socket_path() {
  const char* path = std::getenv("SWAYSOCK");
  return path != nullptr ? std::string(path) : std::string();
}

bool socket_answers(const std::string& path) {
  auto connection = IpcConnection::open(path);
  if (!connection) return false;
  // A socket that takes the connection and never answers is no sway's: wait only so long.
  const timeval limit{.tv_sec = 2, .tv_usec = 0};
  // Must come before the request. The limit applies to each blocking read, not to the whole
  // exchange, and only to this probe's connection, which closes on return.
  if (::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  const auto version = connection->request(MessageType::get_version, {});
  return version && version->is_object();
}

Result<IpcConnection> IpcConnection::open(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, so the zeroed address keeps a terminator: with a 108-byte
  // sun_path the longest path is 107.
  if (path.empty() || path.size() >= sizeof(address.sun_path))
    return Failure{"The sway IPC socket path \"" + path + "\" cannot be used."};
  std::memcpy(address.sun_path, path.data(), path.size());
  // Owned from the start, so the failure returns below close the descriptor.
  IpcConnection connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.fd_ < 0) return Failure{"No socket could be made for the sway IPC."};
  if (::connect(connection.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    return Failure{"The sway IPC socket " + path + " does not answer (" + std::strerror(errno) + ")."};
  return connection;
}

// The source is left with -1, so its destructor does not close the descriptor now held here.
IpcConnection::IpcConnection(IpcConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

IpcConnection& IpcConnection::operator=(IpcConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

IpcConnection::~IpcConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool IpcConnection::send(std::uint32_t type, std::string_view payload) {
  if (fd_ < 0 || payload.size() > largest_payload) return false;
  std::string message(magic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof(length));
  message.append(reinterpret_cast<const char*>(&type), sizeof(type));
  message.append(payload);
  return write_all(fd_, message.data(), message.size());
}

std::optional<Message> IpcConnection::receive() {
  if (fd_ < 0) return std::nullopt;
  std::array<char, header_size> header{};
  if (!read_all(fd_, header.data(), header.size()) || std::string_view(header.data(), magic.size()) != magic)
    return std::nullopt;
  std::uint32_t length = 0;
  Message message;
  std::memcpy(&length, header.data() + magic.size(), sizeof(length));
  std::memcpy(&message.type, header.data() + magic.size() + sizeof(length), sizeof(message.type));
  // Checked before the resize, so a corrupt length cannot ask for up to 4 GiB.
  if (length > largest_payload) return std::nullopt;
  message.payload.resize(length);
  if (!read_all(fd_, message.payload.data(), length)) return std::nullopt;
  return message;
}

std::optional<nlohmann::json> IpcConnection::request(MessageType type, std::string_view payload) {
  if (!send(static_cast<std::uint32_t>(type), payload)) return std::nullopt;
  for (;;) {
    auto message = receive();
    if (!message) return std::nullopt;
    // The reply's type is not compared with the request's: the first non-event message is taken,
    // so only one request may be outstanding.
    if ((message->type & event_bit) != 0) continue;
    auto parsed = nlohmann::json::parse(message->payload, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
}

bool IpcConnection::run(std::string_view command) {
  const auto reply = request(MessageType::run_command, command);
  if (!reply || !reply->is_array() || reply->empty()) return false;
  for (const auto& part : *reply) {
    // A part that is no object yields end() and so counts as failed. With success true then false
    // the result is false, though the first command may already have taken effect.
    const auto success = part.is_object() ? part.find("success") : part.end();
    if (success == part.end() || !success->is_boolean() || !success->get<bool>()) return false;
  }
  return true;
}

std::string command_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Escapes what would end or alter the quoted string: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tarnly::engine::sway
