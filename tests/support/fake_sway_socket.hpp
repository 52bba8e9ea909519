#pragma once

// A socket file at a path a test names as $SWAYSOCK, in one of three states: what a sway
// that has gone leaves (the file, nobody listening), a socket that takes connections and
// never answers, and one that answers every version request as sway 1.10 does.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace tarnly::testing {

class FakeSwaySocket {
 public:
  enum class Kind { dead, silent, answering };

  FakeSwaySocket(Kind kind, std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::remove(path_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    if (kind == Kind::dead) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (::listen(fd_, 8) != 0 || kind != Kind::answering) return;
    server_ = std::thread([fd = fd_] {
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;  // shut down
        char header[14];
        if (::read(client, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
          const std::string payload = R"({"major":1,"minor":10,"patch":0})";
          std::string reply = "i3-ipc";
          const auto length = static_cast<std::uint32_t>(payload.size());
          const std::uint32_t type = 7;  // GET_VERSION
          reply.append(reinterpret_cast<const char*>(&length), sizeof length);
          reply.append(reinterpret_cast<const char*>(&type), sizeof type);
          reply += payload;
          (void)!::write(client, reply.data(), reply.size());
        }
        ::close(client);
      }
    });
  }
  FakeSwaySocket(const FakeSwaySocket&) = delete;
  FakeSwaySocket& operator=(const FakeSwaySocket&) = delete;
  ~FakeSwaySocket() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove(path_);
  }

  [[nodiscard]] std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread server_;
};

}  // namespace tarnly::testing
