// The updater's HTTPS GET on Windows, over WinHTTP: the system's certificate store and
// proxy settings, TLS 1.2 or newer, certificate and host-name checks always on. Redirects
// are followed here rather than by WinHTTP, so that each hop is seen and one that leaves
// https is refused with a text.
#include <windows.h>
// winhttp.h and wincrypt.h need windows.h first.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "updater/http.hpp"

namespace tarnly::updater::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 10;  // as many as the Linux build follows

// unique_ptr calls a deleter only for a non-null handle, so a failed open needs no check in here.
// HINTERNET is itself a pointer type, which is why the alias strips one pointer level before
// unique_ptr adds it back.
struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetCloser>;

struct CertificateCloser {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateCloser>;

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreCloser>;

struct ChainCloser {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainCloser>;

// Two calls: the first measures, the second fills a string of exactly that length. The length is
// passed explicitly, so no terminator is counted into the result. Empty text returns early because
// the API treats a length of 0 as an error.
std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

// WinHTTP's message table, where the system has one (Wine's winhttp.dll has none).
std::string winhttp_message(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // hence the cast of a pointer to a pointer below. The text has to be copied before LocalFree;
  // when no message was found the pointer is still null, which LocalFree accepts.
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  // System messages end in a full stop and a line break; both are cut so that describe() can go on
  // with the code in brackets on the same line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return narrow(text);
}

// The client's description of a failure: our words for the failures a user meets, the
// system's for the rest, and always the code.
std::string describe(DWORD code, std::string_view host) {
  // Callers that have no host yet pass an empty one. A time-out, for example, gives "the operation
  // timed out (WinHTTP error 12002)".
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      text = "the operation timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "could not resolve the host name " + std::string(host);
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "could not connect to " + std::string(host);
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection to " + std::string(host) + " was reset or closed";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the secure connection to " + std::string(host) +
             " could not be established: its certificate or its TLS setup was refused";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      text = "the server's certificate is not signed by a trusted certificate authority";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the server's certificate does not name the host " + std::string(host);
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the server's certificate has expired or is not yet valid";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the server's answer is not valid HTTP";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "the transfer was cancelled";
      break;
    default:
      text = winhttp_message(code);
      if (text.empty()) text = "the HTTP request failed";
  }
  return text + " (WinHTTP error " + std::to_string(code) + ")";
}

// What WinHTTP's own certificate check refused, as the secure-failure notification says.
std::string describe_secure_failure(DWORD flags, std::string_view host) {
  // Several flags can be set at once and the first match decides: the name, then the authority,
  // then the dates. A certificate that is both expired and issued for another host is therefore
  // reported as a wrong name. Flags outside these three get the general text.
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) {
    return describe(ERROR_WINHTTP_SECURE_CERT_CN_INVALID, host);
  }
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) return describe(ERROR_WINHTTP_SECURE_INVALID_CA, host);
  if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) {
    return describe(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, host);
  }
  return describe(ERROR_WINHTTP_SECURE_FAILURE, host);
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

// As crack() fills it: the host is not empty, and the path with its query holds at least "/".
struct Target {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path_and_query;
};

Result<Target> crack(const std::string& url) {
  // Every hop is https, the first request and each redirect alike.
  if (!starts_with_https(url)) {
    return Failure{"refused to fetch \"" + url + "\": only https is allowed, redirects included"};
  }
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) == FALSE ||
      parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
    return Failure{"the address \"" + url + "\" is not a valid https URL"};
  }
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUrlPath != nullptr) target.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) target.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path_and_query.empty()) target.path_and_query = L"/";
  return target;
}

// A Location header against the address it answered: absolute, scheme-relative,
// absolute-path or relative-path references.
std::string resolve_location(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const auto authority_start = base.find("://") + 3;
  if (location.starts_with("//")) return base.substr(0, authority_start - 2) + location;
  const auto path_start = base.find('/', authority_start);
  const std::string origin = path_start == std::string::npos ? base : base.substr(0, path_start);
  if (location.starts_with("/")) return origin + location;
  std::string directory = path_start == std::string::npos ? "/" : base.substr(path_start);
  directory = directory.substr(0, directory.find_first_of("?#"));
  directory = directory.substr(0, directory.rfind('/') + 1);
  return origin + directory + location;
}

// Reads a test run's certificate authority (PEM or DER).
Result<Certificate> load_authority(const std::string& file) {
  std::ifstream in(std::filesystem::path(widen(file)), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The iterators read the stream's buffer directly and leave the state flags alone, so what shows
  // here is a file that could not be opened.
  if (!in.good() && !in.eof()) return Failure{"cannot read the certificate authority file " + file};
  std::vector<BYTE> der;
  DWORD size = 0;
  // This first call only measures, and it doubles as the test for the format: it succeeds on PEM
  // text, which is then decoded into `der`. When it fails, the bytes are taken as DER unchanged,
  // and content that is neither is caught when the certificate context is created.
  if (CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                           nullptr, nullptr) != FALSE) {
    der.resize(size);
    CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
  } else {
    der.assign(text.begin(), text.end());
  }
  Certificate authority(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!authority) return Failure{"the certificate authority file " + file + " holds no certificate"};
  return authority;
}

// The check of a test run: the server's chain must end at the given authority, which is
// trusted in place of the system's roots, and the certificate must name the host.
Result<Done> check_against_authority(HINTERNET request, PCCERT_CONTEXT authority, const std::wstring& host) {
  const std::string host_text = narrow(host);
  PCCERT_CONTEXT received = nullptr;
  DWORD size = sizeof received;
  if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, static_cast<void*>(&received), &size) == FALSE ||
      received == nullptr) {
    return Failure{"the server's certificate could not be read: " + describe(GetLastError(), host_text)};
  }
  // The query hands over a certificate context that the caller must free, so it gets an owner
  // before any later return.
  const Certificate server(received);

  // The authority and whatever intermediates the server sent, as the only extra certificates.
  const Store extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!extra || CertAddCertificateContextToStore(extra.get(), authority, CERT_STORE_ADD_ALWAYS, nullptr) == FALSE) {
    return Failure{"the certificate check could not be prepared"};
  }
  if (server->hCertStore != nullptr) {
    // Passing the previous context back makes the enumeration free it, and the final null ends the
    // loop with nothing left to release. Leaving the loop early would leak the context in `sent`.
    for (PCCERT_CONTEXT sent = CertEnumCertificatesInStore(server->hCertStore, nullptr); sent != nullptr;
         sent = CertEnumCertificatesInStore(server->hCertStore, sent)) {
      CertAddCertificateContextToStore(extra.get(), sent, CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
  }

  // The usage list takes pointers to non-const characters, so the identifier lives in an array of
  // its own rather than in a literal. Requesting this usage makes a certificate that may not serve
  // as a TLS server show up as a fault of the chain.
  static char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (CertGetCertificateChain(nullptr, server.get(), nullptr, extra.get(), &chain_para, 0, nullptr, &built) == FALSE) {
    return Failure{"the server's certificate chain could not be built"};
  }
  // Declared after the store and the server's certificate, so it is released before them on every
  // return below.
  const Chain chain(built);
  const auto untrusted = Failure{"the server's certificate is not signed by the trusted certificate authority"};
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return untrusted;
  // The first simple chain starts at the server's certificate, element 0, and its last element is
  // the furthest issuer found. If the chain is incomplete, that is not a root, and either the
  // comparison below or the remaining fault bits refuse it.
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  const PCCERT_CONTEXT root = simple.rgpElement[simple.cElement - 1]->pCertContext;
  // The chain's root is the pinned authority itself; it is unknown to the system's
  // store, which is the one fault allowed.
  if (CertCompareCertificate(X509_ASN_ENCODING, root->pCertInfo, authority->pCertInfo) == FALSE ||
      root->cbCertEncoded != authority->cbCertEncoded ||
      std::memcmp(root->pbCertEncoded, authority->pbCertEncoded, authority->cbCertEncoded) != 0) {
    return untrusted;
  }
  // Masking one bit keeps the others decisive. A status of 0x21, untrusted root plus invalid
  // dates, becomes 0x1 and is reported as a date problem, while 0x20 alone becomes 0 and passes.
  // An authority that is not self-signed leaves the partial-chain bit set and is refused.
  const DWORD faults = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  if ((faults & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED)) != 0) {
    return Failure{describe(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, host_text)};
  }
  if (faults != CERT_TRUST_NO_ERROR) return untrusted;

  // The host name, by the system's TLS server policy.
  std::wstring server_name = host;
  // The policy would report the unknown root again, so that one check is switched off here; the
  // comparison with the authority has already settled it. The name is a local copy because the
  // structure wants a pointer to writable text.
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) == FALSE) {
    return Failure{"the server's certificate could not be checked"};
  }
  // A TRUE return above only means that the policy could be evaluated; the verdict is in
  // `dwError`, so both have to be looked at.
  if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
    return Failure{describe(ERROR_WINHTTP_SECURE_CERT_CN_INVALID, host_text)};
  }
  if (status.dwError != 0) return untrusted;
  return Done{};
}

// Time left of the whole transfer's limit (a zero limit is none, as with libcurl).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : limit_(limit), end_(Clock::now() + limit) {}
  [[nodiscard]] bool unlimited() const { return limit_.count() <= 0; }
  // The unlimited case is tested first because a zero limit puts `end_` at the moment of
  // construction, and the clock test alone would report it as passed at once.
  [[nodiscard]] bool passed() const { return !unlimited() && Clock::now() >= end_; }
  // For WinHTTP's per-step limits; at least one millisecond, since 0 would mean none.
  [[nodiscard]] int remaining_ms() const {
    if (unlimited()) return 0;
    // With a limit of 30000 ms and 12400 ms used, the result is 17600. Once the limit has passed,
    // the difference is zero or negative and becomes 1, so the next step fails quickly; the upper
    // bound keeps the cast to int in range.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 0x7FFFFFFF));
  }
  // Meant to follow a true passed(), so an unlimited transfer does not get here with a limit of 0
  // in the text.
  [[nodiscard]] std::string timed_out() const {
    return "the operation timed out after " + std::to_string(limit_.count()) + " milliseconds (WinHTTP error " +
           std::to_string(ERROR_WINHTTP_TIMEOUT) + ")";
  }

 private:
  std::chrono::milliseconds limit_;
  Clock::time_point end_;
};

// One request handle that a stop request may close from another thread: WinHTTP's way
// of cancelling a synchronous call, which then returns at once.
class CancellableRequest {
 public:
  // Takes ownership of the handle, which may be null. If a stop was requested before, the callback
  // runs inside this constructor, which needs the mutex and the flag to be initialised already:
  // another reason for `on_stop_` to be the last member.
  CancellableRequest(HINTERNET handle, const std::stop_token& stop)
      : handle_(handle), on_stop_(stop, [this] { close(); }) {}
  CancellableRequest(const CancellableRequest&) = delete;
  CancellableRequest& operator=(const CancellableRequest&) = delete;
  ~CancellableRequest() { close(); }
  [[nodiscard]] HINTERNET get() const { return handle_; }

 private:
  // Reached from the destructor and from the thread that requests the stop, in either order; the
  // flag under the lock makes sure that the handle is closed once. `handle_` keeps its value, so
  // get() does not turn null after a stop.
  void close() {
    const std::lock_guard lock(mutex_);
    if (!closed_ && handle_ != nullptr) WinHttpCloseHandle(handle_);
    closed_ = true;
  }
  HINTERNET handle_;
  std::mutex mutex_;
  bool closed_ = false;
  // Last: unregistered first, so the callback never runs on a half-destroyed object.
  std::stop_callback<std::function<void()>> on_stop_;
};

// What the secure-failure notification reported for the request under way.
struct Notifications {
  DWORD secure_failure = 0;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  // The context is the address of the current hop's Notifications, given to WinHttpSendRequest, so
  // it is cast only after the event, the context and the length have been checked.
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || information == nullptr ||
      length < sizeof(DWORD)) {
    return;
  }
  reinterpret_cast<Notifications*>(context)->secure_failure = *static_cast<const DWORD*>(information);
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
  // Sizes are in bytes. The first call is expected to fail with the size needed, terminator
  // included; the second reports the size without it. For "1234" that is 10 bytes, a buffer of 6
  // characters, then 8 bytes and a final length of 4. A header that is absent fails with another
  // code and gives nullopt.
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX) ==
      FALSE) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

std::optional<std::uint64_t> content_length(HINTERNET request) {
  const auto text = query_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  // Nineteen digits reach at most 9999999999999999999, which fits into 64 bits, so the loop below
  // cannot overflow. A longer or non-numeric value counts as an unknown length and does not fail
  // the transfer.
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : *text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// Other 3xx statuses, such as 304, go back to the caller as ordinary responses. The request is a
// GET on every hop, so the differences between these five about keeping the method do not matter.
bool is_followed_redirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// TLS 1.2 or newer; a system that does not know TLS 1.3 gets 1.2 alone.
bool require_modern_tls(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != FALSE) return true;
  // The mask lists the protocols that are allowed, so nothing older is enabled by the retry. If
  // this fails too, the caller reads GetLastError() for its text.
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  return WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != FALSE;
}

Result<Response> transfer(const Request& request, const BodySink& sink) {
  // Started before anything else, so that one limit covers opening the session, all redirects and
  // the body.
  const Deadline deadline(request.timeout);
  const std::wstring agent = widen(request.user_agent);
  // The system's proxy settings (the user's, with automatic detection); systems older
  // than Windows 8.1 know only WinHTTP's own default.
  Internet session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return Failure{"could not create an HTTP client handle: " + describe(GetLastError(), "")};
  if (!require_modern_tls(session.get())) {
    return Failure{"the HTTP client refused to require TLS 1.2 or newer: " + describe(GetLastError(), "")};
  }

  // Loaded once, before the first connection, so an unusable file fails without network traffic.
  // Whether it holds a value decides in each hop both that WinHTTP tolerates an unknown authority
  // and that check_against_authority() runs; the two must stay together.
  std::optional<Certificate> authority;
  if (!request.ca_file.empty()) {
    auto loaded = load_authority(request.ca_file);
    if (!loaded) return loaded.failure();
    authority = std::move(loaded).value();
  }

  std::string url = request.url;
  // Hop 0 is the original request, so up to 11 requests are sent for 10 redirects. The session
  // serves all hops, while the connection and the request belong to one pass and are closed when
  // it ends, the request first.
  for (int hop = 0; hop <= max_redirects; ++hop) {
    if (request.stop.stop_requested()) return Failure{std::string(stopped_text)};
    auto cracked = crack(url);
    if (!cracked) return cracked.failure();
    const auto& target = *cracked;
    const std::string host = narrow(target.host);

    const Internet connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
    if (!connection) return Failure{describe(GetLastError(), host)};
    const CancellableRequest call(
        WinHttpOpenRequest(connection.get(), L"GET", target.path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE),
        request.stop);
    HINTERNET handle = call.get();
    if (handle == nullptr) return Failure{describe(GetLastError(), host)};
    // A stop closes the handle under the running call, whose error code then says nothing useful,
    // so the token is asked before the code is described.
    const auto stopped_or = [&](DWORD code) {
      if (request.stop.stop_requested()) return Failure{std::string(stopped_text)};
      return Failure{describe(code, host)};
    };

    // Each option is checked: a request that ignored one must not go on weaker.
    const auto refused = [&](const char* what) {
      return Failure{std::string("the HTTP client refused the option ") + what + ": " + describe(GetLastError(), host)};
    };
    // The same remaining time goes to each of the four steps: resolving, connecting, sending and
    // receiving. After 10 of 30 seconds, each may take up to 20000 ms. Being limits per step, they
    // do not replace the deadline, which is asked again later.
    const int step = deadline.remaining_ms();
    if (WinHttpSetTimeouts(handle, step, step, step, step) == FALSE) return refused("timeouts");
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    if (WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) == FALSE) {
      return refused("no automatic redirects");
    }
    if (authority) {
      // The test authority is not in the system's store: WinHTTP lets that one fault
      // pass (and still checks the name, dates and usage), and the chain is checked
      // against the authority below before anything is read.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags) == FALSE) {
        return refused("test certificate authority");
      }
    }
    // New for each hop, so a non-zero value after a failed send belongs to this hop's handshake.
    // The callback has to be installed before the send, during which the handshake takes place.
    Notifications notifications;
    if (WinHttpSetStatusCallback(handle, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return refused("status callback");
    }

    const std::wstring headers = L"Accept: " + widen(request.accept);
    if (WinHttpSendRequest(handle, headers.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                           reinterpret_cast<DWORD_PTR>(&notifications)) == FALSE) {
      // The code is saved first because later calls may overwrite it. A stop outranks everything;
      // then the notification refines the general secure failure, so an unknown authority is
      // reported as 12045 rather than 12175; then comes the whole transfer's time limit.
      const DWORD code = GetLastError();
      if (request.stop.stop_requested()) return Failure{std::string(stopped_text)};
      if (code == ERROR_WINHTTP_SECURE_FAILURE && notifications.secure_failure != 0) {
        return Failure{describe_secure_failure(notifications.secure_failure, host)};
      }
      return Failure{deadline.passed() ? deadline.timed_out() : describe(code, host)};
    }
    if (authority) {
      // The name checked is this hop's host, so after a redirect to another host the certificate
      // has to name that one.
      if (auto checked = check_against_authority(handle, authority->get(), target.host); !checked) {
        return checked.failure();
      }
    }
    if (WinHttpReceiveResponse(handle, nullptr) == FALSE) {
      const DWORD code = GetLastError();
      if (deadline.passed() && !request.stop.stop_requested()) return Failure{deadline.timed_out()};
      return stopped_or(code);
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
      return stopped_or(GetLastError());
    }
    if (is_followed_redirect(status)) {
      // The location is resolved against the address that sent it, not the first one, and goes
      // through crack() at the top of the next pass. A redirect without a Location header falls
      // through and is returned as a response with its status.
      if (const auto location = query_text(handle, WINHTTP_QUERY_LOCATION)) {
        url = resolve_location(url, narrow(*location));
        continue;
      }
    }
    // HTTP/2 has no reason phrases, and a server may omit one in HTTP/1.1; a 404 then still reads
    // "Not Found".
    std::string reason = narrow(query_text(handle, WINHTTP_QUERY_STATUS_TEXT).value_or(L""));
    if (reason.empty()) reason = std::string(standard_reason(static_cast<long>(status)));
    const Response response{static_cast<long>(status), reason};
    // The body of a non-2xx response is not wanted.
    if (status < 200 || status > 299) return response;

    // Redirects and other statuses have left by now, so this runs at most once per transfer.
    // Either callback may be unset. An exception thrown by one passes straight out through get(),
    // and the owners above close the handles on the way.
    if (sink.started) sink.started(content_length(handle));
    // Reused for each read, so the span given to `piece` is valid only during the call, and a sink
    // that keeps the bytes must copy them.
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (true) {
      // A server that keeps sending small pieces would not trip a limit per read, so the whole
      // limit is tested before each one. With 59 of 60 seconds used, the read below is given about
      // 1000 ms.
      if (deadline.passed()) return Failure{deadline.timed_out()};
      DWORD left = static_cast<DWORD>(deadline.remaining_ms());
      WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
      DWORD received = 0;
      if (WinHttpReadData(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &received) == FALSE) {
        const DWORD code = GetLastError();
        if (deadline.passed() && !request.stop.stop_requested()) return Failure{deadline.timed_out()};
        return stopped_or(code);
      }
      // A successful read of 0 bytes marks the end of the body. An empty body ends here on the
      // first pass, after `started` but without any piece.
      if (received == 0) break;
      if (sink.piece) sink.piece({buffer.data(), received});
    }
    if (request.stop.stop_requested()) return Failure{std::string(stopped_text)};
    return response;
  }
  // Reached when the answer to the eleventh request was yet another redirect with a location.
  return Failure{"stopped after " + std::to_string(max_redirects) + " redirects"};
}

}  // namespace

Result<Response> get(const Request& request, const BodySink& sink) {
  // A stop that comes after the last check in transfer() also replaces a complete response, so the
  // caller sees the same text whenever the request came. An exception from the sink skips this
  // step and reaches the caller as it is.
  auto outcome = transfer(request, sink);
  // Whatever step a stop request cut short (a closed handle fails in its own way), the
  // answer says why.
  if (request.stop.stop_requested()) return Failure{std::string(stopped_text)};
  return outcome;
}

}  // namespace tarnly::updater::http
