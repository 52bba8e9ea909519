#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.hpp"

// A minimal HTTPS GET for the updater: libcurl on Linux (http.cpp), WinHTTP on Windows
// (http_winhttp.cpp); everything around it is shared. Certificate and host-name checks
// are always on, and only https is spoken, redirects included.
namespace tarnly::updater::http {

struct Request {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::chrono::milliseconds timeout{0};
  std::string ca_file;   // when set, the only certificate authorities trusted (test runs)
  std::stop_token stop;  // a stop request abandons the transfer soon, wherever it waits
};

struct Response {
  long status = 0;
  std::string reason;  // reason phrase of the status line (a standard one when the server sent none)
};

// Called once when the headers of a successful (2xx) response have arrived, with the
// Content-Length if the server sent one, then once per piece of the body. A callback may
// throw to abandon the transfer; get() rethrows the exception once libcurl has stopped.
struct BodySink {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::span<const std::uint8_t> piece)> piece;
};

// The standard reason phrase of a status, for a status line that carries none ("" when
// the status is not one of the common ones).
std::string_view standard_reason(long status);

// The failure of a transfer abandoned by a stop request.
inline constexpr std::string_view stopped_text = "the transfer was stopped because the app is quitting";

// Performs the request. A response of any status is a success of the transfer: the body
// of a non-2xx response is not handed to `sink`. Failure: libcurl's description.
Result<Response> get(const Request& request, const BodySink& sink);

}  // namespace tarnly::updater::http
