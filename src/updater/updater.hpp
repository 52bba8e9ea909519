#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "updater/installer.hpp"

// The updater service: checks the update endpoint for a newer signed release, downloads
// it, verifies its minisign signature and starts its installer.
//
// Threading: check() and download_and_install() block on the network; the shell runs them
// on a worker thread. They share no state, so several may run at once. OfferStore is safe
// from any thread. Event callbacks run on the thread that called download_and_install().
namespace tarnly::updater {

struct Settings {
  std::vector<std::string> endpoints;         // URL templates; {{target}} {{arch}} {{current_version}} {{bundle_type}}
  std::string public_key;                     // base64 of a minisign public-key file
  bool require_signed_version = true;         // the signature's trusted comment must name the version
  std::string current_version;                // the running version, e.g. "0.3.0"
  std::string target;                         // "linux" or "windows"
  std::string arch;                           // "x86_64"
  std::optional<std::string> installer_kind;  // e.g. "deb", "nsis", "msi"; the copy as built knows none
  std::string ca_file;  // tests only: the certificate authorities to trust instead of the system's
  // Bounds on what a server may make us hold in memory; far above any real manifest or package.
  std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20U;    // 1 MiB
  std::uint64_t max_download_bytes = std::uint64_t{256} << 20U;  // 256 MiB
};

// The settings this build was configured with (endpoint and public key are build settings;
// a build without them has no endpoints and no key).
Settings built_in_settings();

// Whether these settings name an update server to ask. Without one, check() makes no
// request and fails with "This build has no update server configured".
bool has_update_server(const Settings& settings);

// "tarnly-updater/<version>", sent as the User-Agent of every request.
std::string user_agent(const Settings& settings);

// The endpoint URL with its placeholders replaced (percent-encoded forms first).
std::string endpoint_url(const std::string& url_template, const Settings& settings);

// A newer release found by check().
struct Offer {
  std::string version;  // leading "v" dropped
  std::string current_version;
  std::optional<std::string> body;  // release notes, plain text
  std::optional<std::string> date;  // pub_date, RFC 3339
  nlohmann::json raw_json;          // the whole manifest as received
  std::string download_url;         // chosen for this machine
  std::string signature;            // base64 of the minisign signature file
};

// An offer, or nothing when there is no update.
using CheckResult = Result<std::optional<Offer>>;

// Asks each endpoint in turn. 204 → no update; another 2xx → the manifest; any other
// status, a transport failure or a manifest over max_manifest_bytes → the next endpoint.
// A release not newer than the running version is no update. `timeout` applies to each
// request. A stop request abandons the check soon, with a failure.
CheckResult check(const Settings& settings, std::chrono::milliseconds timeout, std::stop_token stop = {});

// Download progress, in this order: started once (Content-Length, or nullopt when the server
// sends none), progress once per piece received, finished after the last piece (before
// the signature is verified). Any of them may be empty.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

// Starts an installer: Done when it started.
using Launcher = std::function<Result<Done>(const InstallCommand&)>;

// The platform's launcher. Linux: spawns the argument vector (no shell) from a small
// detached keeper process that waits for it, so `pkexec` keeps a living parent after this
// program has exited, and removes the installer folder afterwards. Windows: ShellExecuteW
// ("open", SW_SHOW).
Launcher platform_launcher();

// The installer has started: the caller ends the program now with exit code 0, so the
// installer can replace its files.
struct Launched {
  std::string installer_path;
};

using InstallResult = Result<Launched>;

// Downloads the offer's file, verifies it (minisign with the configured key; the signed
// version when required), recognises the installer, writes it into a new private
// temporary folder and starts it through `launcher`. Nothing is written before the
// signature has been verified; on failure the folder is removed again. A download over
// max_download_bytes (by its Content-Length, or as it arrives) is abandoned and fails, and
// so is one whose `stop` is requested.
InstallResult download_and_install(const Settings& settings, const Offer& offer, const DownloadEvents& events,
                                   std::chrono::milliseconds timeout, const Launcher& launcher = platform_launcher(),
                                   std::stop_token stop = {});

// Offers held for the page until it releases them (the page holds a numeric handle).
class OfferStore {
 public:
  std::uint32_t hold(Offer offer);
  // A copy, so a download may run while the page releases the handle.
  [[nodiscard]] std::optional<Offer> get(std::uint32_t handle) const;
  // False when the handle was not held.
  bool release(std::uint32_t handle);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_handle_ = 1;
  std::map<std::uint32_t, Offer> offers_;
};

}  // namespace tarnly::updater
