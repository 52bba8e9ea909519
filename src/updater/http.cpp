#include "updater/http.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace tarnly::updater::http {
namespace {

// curl_global_init is not thread-safe and must run once before any handle exists; a
// function-local static runs it exactly once, and it stays for the life of the process.
// A failed initialisation is answered like any other transfer failure.
CURLcode ensure_curl() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  return init;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const std::stop_token* stop = nullptr;
  std::string status_line;  // of the latest response (redirects replace it)
  bool body_started = false;
  bool body_wanted = false;
  std::exception_ptr sink_error;  // an exception of a sink callback, rethrown after the transfer

  long status() const {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  void start_body() {
    if (body_started) return;
    body_started = true;
    const long code = status();
    body_wanted = code >= 200 && code <= 299;
    if (!body_wanted || !sink->started) return;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) transfer.status_line = line;
  // The blank line ends a response's headers; redirects and interim responses are not 2xx.
  if (line == "\r\n" || line == "\n") {
    const long code = transfer.status();
    if (code >= 200 && code <= 299) {
      try {
        transfer.start_body();
      } catch (...) {
        transfer.sink_error = std::current_exception();
        return 0;
      }
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Exceptions must not unwind through libcurl; a short count aborts the transfer.
  try {
    transfer.start_body();
    if (transfer.body_wanted && transfer.sink->piece) {
      transfer.sink->piece({reinterpret_cast<const std::uint8_t*>(data), size * count});
    }
  } catch (...) {
    transfer.sink_error = std::current_exception();
    return 0;
  }
  return size * count;
}

// libcurl calls this often while data flows and about once a second while it waits, so
// a stop request ends the transfer within about a second.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(user);
  return transfer.stop->stop_requested() ? 1 : 0;
}

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found"
std::string reason_from(std::string_view status_line, long status) {
  while (!status_line.empty() && (status_line.back() == '\r' || status_line.back() == '\n'))
    status_line.remove_suffix(1);
  const auto first_space = status_line.find(' ');
  if (first_space != std::string_view::npos) {
    const auto second_space = status_line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos && second_space + 1 < status_line.size()) {
      return std::string(status_line.substr(second_space + 1));
    }
  }
  return std::string(standard_reason(status));
}

}  // namespace

Result<Response> get(const Request& request, const BodySink& sink) {
  if (const CURLcode init = ensure_curl(); init != CURLE_OK)
    return Failure{std::string("the HTTP client could not be initialised: ") + curl_easy_strerror(init)};
  Easy easy(curl_easy_init());
  if (!easy) return Failure{"could not create an HTTP client handle"};
  CURL* h = easy.get();

  HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers) return Failure{"could not create an HTTP client handle"};

  Transfer transfer{h, &sink, &request.stop, {}, false, false};
  char error_text[CURL_ERROR_SIZE] = {};

  // Every option is checked: a client that ignored one (https only, peer and host
  // verification, the CA file, the time-out) must not go on with a weaker transfer.
  CURLcode refused = CURLE_OK;
  const char* refused_option = nullptr;
  const auto set = [&](const char* name, CURLoption option, auto value) {
    if (refused != CURLE_OK) return;
    refused = curl_easy_setopt(h, option, value);
    if (refused != CURLE_OK) refused_option = name;
  };
  set("URL", CURLOPT_URL, request.url.c_str());
  set("HTTPHEADER", CURLOPT_HTTPHEADER, headers.get());
  set("USERAGENT", CURLOPT_USERAGENT, request.user_agent.c_str());
  set("ERRORBUFFER", CURLOPT_ERRORBUFFER, static_cast<char*>(error_text));
  // https only, for the request and for every redirect it follows.
  set("PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR, "https");
  set("REDIR_PROTOCOLS_STR", CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set("FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION, 1L);
  set("MAXREDIRS", CURLOPT_MAXREDIRS, 10L);
  set("SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER, 1L);
  set("SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) set("CAINFO", CURLOPT_CAINFO, request.ca_file.c_str());
  set("TIMEOUT_MS", CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Worker threads must not get signals from name resolution time-outs.
  set("NOSIGNAL", CURLOPT_NOSIGNAL, 1L);
  set("HEADERFUNCTION", CURLOPT_HEADERFUNCTION, on_header);
  set("HEADERDATA", CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set("WRITEFUNCTION", CURLOPT_WRITEFUNCTION, on_body);
  set("WRITEDATA", CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set("NOPROGRESS", CURLOPT_NOPROGRESS, 0L);
  set("XFERINFOFUNCTION", CURLOPT_XFERINFOFUNCTION, on_progress);
  set("XFERINFODATA", CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  if (refused != CURLE_OK) {
    return Failure{std::string("the HTTP client refused the option ") + refused_option + ": " +
                   curl_easy_strerror(refused)};
  }

  const CURLcode result = curl_easy_perform(h);
  if (transfer.sink_error) std::rethrow_exception(transfer.sink_error);
  if (request.stop.stop_requested()) return Failure{std::string(stopped_text)};
  if (result != CURLE_OK) return Failure{error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result)};
  // An empty body never reaches the write callback.
  transfer.start_body();
  const long status = transfer.status();
  return Response{status, reason_from(transfer.status_line, status)};
}

}  // namespace tarnly::updater::http
