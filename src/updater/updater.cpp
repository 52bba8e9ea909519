/*
 * Finds a newer release, then fetches, verifies and starts its installer. A check walks the
 * configured endpoints until one yields a manifest, compares that release with the running version
 * and packs the chosen download and its signature into an Offer. Installing takes that Offer
 * through download, signature check, installer recognition, staging and launch, and an early
 * failure ends the chain. Both paths collect response bodies in memory through size-limited sinks.
 * They share no state; offers kept between the two steps live in a mutex-guarded store and are
 * reached by number.
 */
#include "updater/updater.hpp"

#include <cctype>
#include <exception>
#include <filesystem>
#include <utility>

#include "updater/failure_texts.hpp"
#include "updater/http.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/staging.hpp"
#include "updater_settings.hpp"

namespace tarnly::updater {
namespace {

// The search resumes after the inserted text, so a value that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty, since an empty string is found at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Percent-encodes what may not stand in a URL path segment as it is.
std::string encode_path_segment(std::string_view text) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Through unsigned char a byte above 0x7F stays positive, so both shifts index inside `hex`.
    // Byte 0xC3 becomes "%C3", and a space (0x20) becomes "%20".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        allowed.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// Thrown by a body sink to abandon a body that would pass its size limit: libcurl stops at
// the short write, and http::get rethrows it once the transfer is over.
struct BodyTooLarge : std::exception {};

// Refuses at the headers when the Content-Length already says too much, so not one byte of
// such a body is taken; otherwise counts the pieces as they come.
class SizeLimit {
 public:
  explicit SizeLimit(std::uint64_t limit) : limit_(limit) {}
  void announced(std::optional<std::uint64_t> length) const {
    // A missing length passes here, which leaves take() as the guard for such a body. A length
    // equal to the limit is accepted.
    if (length && *length > limit_) throw BodyTooLarge{};
  }
  void take(std::size_t piece) {
    // Comparing with the room left avoids the overflow that `taken_ + piece` could have. The
    // subtraction cannot wrap because taken_ never exceeds limit_. With a limit of 10 and 8 taken,
    // a piece of 2 passes and a piece of 3 throws.
    if (piece > limit_ - taken_) throw BodyTooLarge{};
    taken_ += piece;
  }

 private:
  std::uint64_t limit_;
  std::uint64_t taken_ = 0;
};

struct TextResponse {
  long status = 0;
  std::string body;
};

// Returns the status along with whatever body came, without judging it: check() decides what a 204
// or an error status means. A failure here means the transfer itself failed or the body was over
// the limit.
Result<TextResponse> get_manifest(const Settings& settings, const std::string& endpoint,
                                  std::chrono::milliseconds timeout, const std::stop_token& stop) {
  TextResponse text;
  SizeLimit limit(settings.max_manifest_bytes);
  http::BodySink sink{[&limit](std::optional<std::uint64_t> length) { limit.announced(length); },
                      [&limit, &text](std::span<const std::uint8_t> piece) {
                        limit.take(piece.size());
                        text.body.append(piece.begin(), piece.end());
                      }};
  try {
    auto response = http::get(
        {endpoint_url(endpoint, settings), "application/json", user_agent(settings), timeout, settings.ca_file, stop},
        sink);
    if (!response) return response.failure();
    text.status = response->status;
  } catch (const BodyTooLarge&) {
    return Failure{texts::manifest_too_large(settings.max_manifest_bytes)};
  }
  return text;
}

Result<std::vector<std::uint8_t>> download(const Settings& settings, const Offer& offer, const DownloadEvents& events,
                                           std::chrono::milliseconds timeout, const std::stop_token& stop) {
  std::vector<std::uint8_t> file;
  SizeLimit limit(settings.max_download_bytes);
  http::BodySink sink{[&events, &limit](std::optional<std::uint64_t> length) {
                        // The limit is tested before the event, so a download refused for its
                        // announced length never reports that it started.
                        limit.announced(length);
                        if (events.started) events.started(length);
                      },
                      [&events, &file, &limit](std::span<const std::uint8_t> piece) {
                        // Counted before the bytes are appended, so `file` does not grow past
                        // max_download_bytes.
                        limit.take(piece.size());
                        file.insert(file.end(), piece.begin(), piece.end());
                        if (events.progress) events.progress(piece.size());
                      }};
  // Starts as a failure only so that the variable can outlive the try block; http::get overwrites
  // it unless it throws.
  Result<http::Response> response = Failure{};
  try {
    response = http::get(
        {offer.download_url, "application/octet-stream", user_agent(settings), timeout, settings.ca_file, stop}, sink);
  } catch (const BodyTooLarge&) {
    return Failure{texts::download_too_large(settings.max_download_bytes)};
  }
  if (!response) return response.failure();
  const auto& [status, reason] = *response;
  if (status < 200 || status > 299) {
    return Failure{std::string(texts::download_status_prefix) + std::to_string(status) +
                   (reason.empty() ? "" : " " + reason)};
  }
  // Reached only for a 2xx status, so a listener that saw progress may still get no finish when
  // the server answered with an error.
  if (events.finished) events.finished();
  return file;
}

// The order matters: the trusted comment is read for its version only after the signature over it
// has been checked against the configured key.
Result<Done> verify(const Settings& settings, const Offer& offer, std::span<const std::uint8_t> file) {
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return key.failure();
  auto signature = minisign::parse_signature(offer.signature);
  if (!signature) return signature.failure();
  const auto& verified = *signature;
  if (auto checked = minisign::verify(*key, verified, file); !checked) return checked;

  if (!settings.require_signed_version) return Done{};
  // The trusted comment is covered by the global signature verified above.
  const auto signed_version = minisign::signed_version(verified);
  if (!signed_version) return Failure{std::string(texts::signed_version_missing)};
  const auto signed_semver = SemVer::parse_tag(*signed_version);
  const auto announced_semver = SemVer::parse_tag(offer.version);
  // The offered version comes from the manifest, which is not itself checked against the key here.
  // Requiring both versions to match stops a validly signed 0.3.0 file from being installed under
  // an offer that says 0.4.0. A version that does not parse on either side fails as well.
  if (!signed_semver || !announced_semver || !signed_semver->identical(*announced_semver)) {
    return Failure{texts::signed_version_mismatch(*signed_version, offer.version)};
  }
  return Done{};
}

}  // namespace

Settings built_in_settings() {
  std::vector<std::string> endpoints;
  // An empty endpoint is left out rather than stored, because has_update_server() looks at whether
  // the list is empty.
  if (!config::updater_endpoint.empty()) endpoints.emplace_back(config::updater_endpoint);
  return Settings{
      .endpoints = std::move(endpoints),
      .public_key = std::string(config::updater_public_key),
      .require_signed_version = config::updater_require_signed_version,
      .current_version = std::string(config::app_version),
      .target = std::string(config::updater_target),
      .arch = std::string(config::updater_arch),
      .ca_file = std::string(config::updater_ca_file),
  };
}

bool has_update_server(const Settings& settings) { return !settings.endpoints.empty() && !settings.public_key.empty(); }

std::string user_agent(const Settings& settings) { return "tarnly-updater/" + settings.current_version; }

// For linux, x86_64 and version 0.3.0, "/{{target}}/{{arch}}/{{current_version}}" becomes
// "/linux/x86_64/0.3.0". Only the version is percent-encoded; the other values go in as they are.
// An unset installer kind is sent as "unknown".
std::string endpoint_url(const std::string& url_template, const Settings& settings) {
  const std::pair<std::string_view, std::string> values[] = {
      {"target", settings.target},
      {"arch", settings.arch},
      {"current_version", encode_path_segment(settings.current_version)},
      {"bundle_type", settings.installer_kind.value_or("unknown")},
  };
  std::string url = url_template;
  // Encoded braces first: a URL parser may have percent-encoded the template's braces.
  for (const auto& [name, value] : values) {
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  for (const auto& [name, value] : values) replace_all(url, "{{" + std::string(name) + "}}", value);
  return url;
}

CheckResult check(const Settings& settings, std::chrono::milliseconds timeout, std::stop_token stop) {
  if (!has_update_server(settings)) return Failure{std::string(texts::no_update_server)};
  // Runs over the whole list before the first request, so one endpoint without https fails the
  // check even if an earlier one would have answered.
  for (const auto& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) return Failure{std::string(texts::insecure_endpoint)};
  }
  const auto running = SemVer::parse_tag(settings.current_version);
  if (!running) return Failure{"the running version `" + settings.current_version + "` is not a semantic version"};

  // Keeps the latest transport or parse failure. An error status does not touch it: if the first
  // endpoint times out and the second answers 500, the timeout is reported; if each answers 404,
  // the general no-release text is.
  std::optional<std::string> last_failure;
  std::optional<Manifest> manifest;
  for (const auto& endpoint : settings.endpoints) {
    // A stop during a request comes back as an ordinary failure and moves the loop on; this test
    // then keeps the next endpoint from being asked.
    if (stop.stop_requested()) return Failure{std::string(http::stopped_text)};
    auto response = get_manifest(settings, endpoint, timeout, stop);
    if (!response) {
      last_failure = response.text();
      continue;
    }
    const auto& text = *response;
    // Must come before the 2xx test, or the empty body would go to the parser. It settles the
    // check, so later endpoints are not asked.
    if (text.status == 204) return std::optional<Offer>{};
    if (text.status < 200 || text.status > 299) continue;
    auto parsed = parse_manifest(text.body);
    if (!parsed) {
      last_failure = parsed.text();
      continue;
    }
    manifest = std::move(parsed).value();
    // The first manifest that parses wins, even if a later endpoint might announce a newer
    // release.
    break;
  }
  if (!manifest) return Failure{last_failure.value_or(std::string(texts::no_release_json))};

  // Equal or older releases are never offered.
  if (manifest->semver <= *running) return std::optional<Offer>{};

  // Chosen after the version comparison, so a manifest without a download for this machine is an
  // error only when its release is newer.
  auto chosen =
      choose_download(*manifest, candidate_platform_keys(settings.target, settings.arch, settings.installer_kind));
  if (!chosen) return chosen.failure();
  auto& download_entry = *chosen;
  return Offer{
      .version = manifest->version,
      .current_version = settings.current_version,
      .body = manifest->notes,
      .date = manifest->pub_date,
      .raw_json = std::move(manifest->raw),
      .download_url = std::move(download_entry.url),
      .signature = std::move(download_entry.signature),
  };
}

InstallResult download_and_install(const Settings& settings, const Offer& offer, const DownloadEvents& events,
                                   std::chrono::milliseconds timeout, const Launcher& launcher, std::stop_token stop) {
  auto file = download(settings, offer, events, timeout, stop);
  if (!file) return file.failure();
  const auto& bytes = *file;

  if (auto verified = verify(settings, offer, bytes); !verified) return verified.failure();

  // The file's contents are examined only once the signature holds.
  auto recognised = recognise_installer(bytes, settings.target);
  if (!recognised) return recognised.failure();
  const auto& installer = *recognised;

  auto folder = StagingFolder::create();
  if (!folder) return Failure{std::string(texts::temporary_directory)};

  if (installer.kind == InstallerKind::debian_package) {
    // The privileged helper checks the signature again on its own copy, so it is handed
    // the download as it was signed, and the signature.
    const std::string signed_name = "tarnly-update.download";
    const std::string signature_name = signed_name + ".minisig";
    const auto signature_text = minisign::decode_base64(offer.signature);
    if (!signature_text) return Failure{"failed to write the installer: the signature is not base64"};
    const std::span signature_bytes(reinterpret_cast<const std::uint8_t*>(signature_text->data()),
                                    signature_text->size());
    // Writes the complete download, not `installer.bytes` as the other kinds do below, because the
    // signature covers the complete download.
    if (auto written = folder->write_new_file(signed_name, bytes, false); !written) return written.failure();
    if (auto written = folder->write_new_file(signature_name, signature_bytes, false); !written) {
      return written.failure();
    }
    std::error_code no_path;
    // The error_code overload reports a failed read without throwing; `relaunch` is then left
    // empty and the install still goes ahead.
    std::string this_program = std::filesystem::read_symlink("/proc/self/exe", no_path).string();
    // A program replaced while it runs reads as "<path> (deleted)"; the path names the new one.
    constexpr std::string_view replaced = " (deleted)";
    if (this_program.ends_with(replaced)) this_program.resize(this_program.size() - replaced.size());
    const InstallCommand command = debian_install_command({
        .privilege_program = std::string(config::privilege_program),
        .helper = std::string(config::install_helper),
        .signed_file = folder->file_path(signed_name),
        .signature_file = folder->file_path(signature_name),
        .relaunch = no_path ? std::string() : this_program,
    });
    if (auto started = launcher(command); !started) return started.failure();
    // Called only after the launcher succeeded. The returns above skip it, so a failed start does
    // not leave the folder behind, while a started installer still finds its files.
    folder->keep();
    return Launched{command.installer_path};
  }

  const std::string path = folder->file_path(installer.file_name);
  if (auto written = folder->write_new_file(installer.file_name, installer.bytes, true); !written) {
    return written.failure();
  }
  if (auto started = launcher(install_command(installer.kind, path)); !started) return started.failure();
  folder->keep();
  return Launched{path};
}

// Handles count up from 1, and neither release() nor clear() resets the counter, so a stale handle
// does not come to name a newer offer unless the 32-bit counter wraps.
std::uint32_t OfferStore::hold(Offer offer) {
  const std::lock_guard lock(mutex_);
  const auto handle = next_handle_++;
  offers_.emplace(handle, std::move(offer));
  return handle;
}

std::optional<Offer> OfferStore::get(std::uint32_t handle) const {
  const std::lock_guard lock(mutex_);
  const auto found = offers_.find(handle);
  if (found == offers_.end()) return std::nullopt;
  // The copy is made before the lock is released, so a release() on another thread cannot destroy
  // the offer midway.
  return found->second;
}

bool OfferStore::release(std::uint32_t handle) {
  const std::lock_guard lock(mutex_);
  // A second release of the same handle erases nothing and returns false.
  return offers_.erase(handle) > 0;
}

void OfferStore::clear() {
  const std::lock_guard lock(mutex_);
  offers_.clear();
}

}  // namespace tarnly::updater
