// The Windows updater (WinHTTP, libsodium, ShellExecuteW) against a real HTTPS release
// server on loopback, with a test certificate authority that only these requests trust.
// updater_world.py makes the world (certificates, key pairs, signed files), starts the
// server and runs this program in a Wine world of its own.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/text.hpp"
#include "updater/failure_texts.hpp"
#include "updater/http.hpp"
#include "updater/updater.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updater::CheckResult;
using updater::DownloadEvents;
using updater::InstallResult;
using updater::Offer;
using updater::Settings;

// Generous: the machine is shared and Wine starts slowly; nothing asserts on timing.
constexpr auto request_limit = 120s;

std::string utf8(const std::wstring& text) { return text::utf16_to_utf8(std::u16string(text.begin(), text.end())); }

std::wstring wide(const std::string& text) {
  const std::u16string units = text::utf8_to_utf16(text);
  return {units.begin(), units.end()};
}

std::string environment(const wchar_t* name) {
  const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
  if (length == 0) return {};
  std::wstring value(length, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), length));
  return utf8(value);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << utf8(path.wstring());
}

// The world that updater_world.py made.
struct World {
  fs::path root = wide(environment(L"TARNLY_TEST_WORLD"));
  std::string port = environment(L"TARNLY_TEST_PORT");
  std::string public_key = environment(L"TARNLY_TEST_PUBLIC_KEY");
  fs::path served = root / L"served";

  [[nodiscard]] bool complete() const { return !port.empty() && !public_key.empty() && fs::exists(served); }
  [[nodiscard]] std::string url(const std::string& path) const { return "https://127.0.0.1:" + port + path; }
  [[nodiscard]] std::string ca_file(const wchar_t* name = L"ca.pem") const { return utf8((root / name).wstring()); }
  [[nodiscard]] std::string signature(const std::string& name) const {
    return read_file(root / L"signatures" / wide(name + ".txt"));
  }
};

// Sets an environment variable of this process (inherited by what it starts) and
// restores the earlier state at the end.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    const DWORD length = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (length > 0) {
      std::wstring old(length, L'\0');
      old.resize(GetEnvironmentVariableW(name_.c_str(), old.data(), length));
      old_ = std::move(old);
    }
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

std::vector<std::wstring> command_line_words(const std::wstring& line) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> words(CommandLineToArgvW(line.c_str(), &count), &LocalFree);
  if (!words) return {};
  return {words.get(), words.get() + count};
}

bool no_update(const CheckResult& result) { return result.ok() && !result->has_value(); }
bool offered(const CheckResult& result) { return result.ok() && result->has_value(); }

std::string failure_text(const CheckResult& result) { return result.ok() ? "(no failure)" : result.text(); }

std::string failure_text(const InstallResult& result) { return result.ok() ? "(no failure)" : result.text(); }

// What the download reported, in order; progress pieces collapse into one entry.
struct Recorded {
  std::vector<std::string> events;
  std::uint64_t received = 0;
  std::vector<updater::InstallCommand> launches;

  DownloadEvents handlers() {
    return {[this](std::optional<std::uint64_t> length) {
              events.push_back("started:" + (length ? std::to_string(*length) : "null"));
            },
            [this](std::size_t piece) {
              if (events.empty() || events.back() != "progress") events.emplace_back("progress");
              received += piece;
            },
            [this] { events.emplace_back("finished"); }};
  }
  updater::Launcher launcher() {
    return [this](const updater::InstallCommand& command) -> Result<Done> {
      launches.push_back(command);
      return Done{};
    };
  }
};

class WindowsUpdater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.complete()) << "run through updater_world.py, which makes the test world";
    // The updater's installer folders go where the test can see them: GetTempPathW reads TMP.
    installers = world.root / (L"installers-" + std::to_wstring(counter++));
    fs::create_directories(installers);
    temporary = std::make_unique<ScopedEnvironment>(L"TMP", installers.wstring() + L"\\");
  }

  [[nodiscard]] Settings settings_for(const std::string& endpoint) const {
    return Settings{.endpoints = {endpoint},
                    .public_key = world.public_key,
                    .require_signed_version = true,
                    .current_version = "0.3.0",
                    .target = "windows",
                    .arch = "x86_64",
                    .ca_file = world.ca_file()};
  }

  // Publishes a manifest and answers the endpoint template that serves it.
  [[nodiscard]] std::string publish_manifest(const std::string& name, const nlohmann::json& manifest) const {
    write_file(world.served / L"manifests" / wide(name + ".json"), manifest.dump());
    return world.url("/manifests/" + name + "/{{target}}/{{arch}}/{{current_version}}");
  }

  // An offer of 0.3.1 for this machine, downloading `route`/`file` with `signature`.
  Offer offer(const std::string& name, const std::string& file, const std::string& signature,
              const std::string& route = "files") {
    const nlohmann::json manifest = {
        {"version", "0.3.1"},
        {"notes", "Faster hiding."},
        {"platforms",
         {{"windows-x86_64", {{"url", world.url("/" + route + "/" + file)}, {"signature", signature}}},
          {"linux-x86_64", {{"url", world.url("/files/none.deb")}, {"signature", "c2ln"}}}}}};
    auto result = updater::check(settings_for(publish_manifest(name, manifest)), request_limit);
    if (!offered(result)) {
      ADD_FAILURE() << "no offer: " << failure_text(result);
      return {};
    }
    return (**(std::move(result)));
  }

  // The requests the server has seen; never empty, so a test can look at the last one.
  [[nodiscard]] std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> lines;
    std::istringstream log(read_file(world.served / L"requests.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(nlohmann::json::parse(line));
    if (lines.empty()) lines.push_back({{"path", "(no request yet)"}});
    return lines;
  }

  [[nodiscard]] std::vector<fs::path> installer_folders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(installers)) folders.push_back(entry.path());
    return folders;
  }

  World world;
  fs::path installers;
  std::unique_ptr<ScopedEnvironment> temporary;
  static inline int counter = 0;
};

// ---- check ----

TEST_F(WindowsUpdater, NoContentMeansNoUpdate) {
  const auto result = updater::check(settings_for(world.url("/status/204/x")), request_limit);
  EXPECT_TRUE(no_update(result)) << failure_text(result);
}

TEST_F(WindowsUpdater, NotFoundFailsWithoutAManifest) {
  EXPECT_EQ(failure_text(updater::check(settings_for(world.url("/status/404/x")), request_limit)),
            updater::texts::no_release_json);
}

TEST_F(WindowsUpdater, OfferForThisMachineAndTheRequestThatAskedForIt) {
  const Offer chosen = offer("offer", "setup.exe", world.signature("setup"));
  EXPECT_EQ(chosen.version, "0.3.1");
  EXPECT_EQ(chosen.current_version, "0.3.0");
  EXPECT_EQ(chosen.body, "Faster hiding.");
  EXPECT_EQ(chosen.download_url, world.url("/files/setup.exe"));
  EXPECT_EQ(chosen.signature, world.signature("setup"));
  const auto last = requests().back();
  EXPECT_EQ(last["path"], "/manifests/offer/windows/x86_64/0.3.0");
  EXPECT_EQ(last["accept"], "application/json");
  EXPECT_EQ(last["user_agent"], "tarnly-updater/0.3.0");
}

TEST_F(WindowsUpdater, ManifestOverTheLimitIsRefusedWhetherAnnouncedOrNot) {
  std::string text =
      nlohmann::json{{"version", "0.3.1"}, {"url", world.url("/files/setup.exe")}, {"signature", "c2ln"}}.dump();
  text.resize(Settings{}.max_manifest_bytes + 1, ' ');
  write_file(world.served / L"files" / L"huge-manifest.json", text);
  for (const std::string route : {"files", "stream"}) {
    EXPECT_EQ(failure_text(updater::check(settings_for(world.url("/" + route + "/huge-manifest.json")), request_limit)),
              "The update manifest is larger than the limit of 1048576 bytes")
        << route;
  }
}

// ---- the connection's rules ----

TEST_F(WindowsUpdater, RedirectToPlainHttpIsRefused) {
  const auto text = failure_text(updater::check(settings_for(world.url("/redirect-http/manifest")), request_limit));
  EXPECT_NE(text.find("only https is allowed"), std::string::npos) << text;
  EXPECT_NE(text.find("\"http://127.0.0.1:"), std::string::npos) << text;
}

TEST_F(WindowsUpdater, CertificateOfAnUntrustedAuthorityIsRefused) {
  auto system_store = settings_for(world.url("/status/204/x"));
  system_store.ca_file.clear();  // the system's store does not know the test authority
  const auto text = failure_text(updater::check(system_store, request_limit));
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;

  auto other_authority = settings_for(world.url("/status/204/x"));
  other_authority.ca_file = world.ca_file(L"other-ca.pem");
  EXPECT_EQ(failure_text(updater::check(other_authority, request_limit)),
            "the server's certificate is not signed by the trusted certificate authority");
}

TEST_F(WindowsUpdater, HostNameIsChecked) {
  const auto text =
      failure_text(updater::check(settings_for("https://localhost:" + world.port + "/status/204/x"), request_limit));
  // Windows names the fault; Wine only says that the secure connection was refused.
  EXPECT_NE(text.find("localhost"), std::string::npos) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

TEST_F(WindowsUpdater, TimeOutFailsWithTheClientsDescription) {
  const auto text = failure_text(updater::check(settings_for(world.url("/slow/x")), 1500ms));
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

// On Windows, closing the request handle ends the waiting call at once. Wine 8 reads the
// answer inside WinHttpSendRequest and neither the closed handle nor the receive limit
// ends that wait, so there the check ends when the server answers (a minute): still with
// the stop's failure, never with the late answer.
TEST_F(WindowsUpdater, StopRequestEndsAWaitingCheck) {
  std::stop_source stop;
  CheckResult result = std::optional<Offer>{};
  std::thread checking(
      [&] { result = updater::check(settings_for(world.url("/slow/stop")), request_limit, stop.get_token()); });
  // Once the server has the request, the check waits for an answer that takes a minute.
  const bool asked = poll_until([&] {
    for (const auto& request : requests()) {
      if (request["path"] == "/slow/stop") return true;
    }
    return false;
  });
  stop.request_stop();
  checking.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(failure_text(result), updater::http::stopped_text);
}

// ---- download, verification and the installer's start ----

TEST_F(WindowsUpdater, SignedInstallerIsDownloadedVerifiedAndStarted) {
  const Offer chosen = offer("good", "setup.exe", world.signature("setup"));
  const std::string setup = read_file(world.served / L"files" / L"setup.exe");
  const fs::path record = installers / L"standin.record";
  const ScopedEnvironment record_here(L"TARNLY_STANDIN_RECORD", record.wstring());

  Recorded recorded;
  const auto result =
      updater::download_and_install(settings_for(chosen.download_url), chosen, recorded.handlers(), request_limit);
  ASSERT_TRUE(result.ok()) << failure_text(result);
  EXPECT_EQ(recorded.events,
            (std::vector<std::string>{"started:" + std::to_string(setup.size()), "progress", "finished"}));
  EXPECT_EQ(recorded.received, setup.size());
  EXPECT_EQ(requests().back()["accept"], "application/octet-stream");
  EXPECT_EQ(requests().back()["user_agent"], "tarnly-updater/0.3.0");

  const fs::path installer = wide((*result).installer_path);
  EXPECT_TRUE(fs::equivalent(installer.parent_path().parent_path(), installers)) << utf8(installer.wstring());
  EXPECT_EQ(read_file(installer), setup);

  // The stand-in records its own path and command line, then exits.
  ASSERT_TRUE(poll_until([&] { return fs::exists(record); })) << "the installer did not start";
  std::istringstream lines(read_file(record));
  std::string program, command_line;
  std::getline(lines, program);
  std::getline(lines, command_line);
  EXPECT_TRUE(fs::equivalent(wide(program), installer)) << program;
  const auto words = command_line_words(wide(command_line));
  ASSERT_EQ(words.size(), 4u) << command_line;
  EXPECT_EQ(words[1], L"/P");
  EXPECT_EQ(words[2], L"/UPDATE");
  // The app it waits for: this process, which stands in for the app here.
  EXPECT_EQ(words[3], L"/PID=" + std::to_wstring(GetCurrentProcessId()));
  // The folder is the installer's now; the test takes it away once the stand-in let go.
  EXPECT_TRUE(poll_until([&] {
    std::error_code error;
    fs::remove_all(installer.parent_path(), error);
    return !fs::exists(installer.parent_path());
  }));
}

TEST_F(WindowsUpdater, DownloadWithoutContentLengthStartsWithNull) {
  const Offer chosen = offer("stream", "setup.exe", world.signature("setup"), "stream");
  Recorded recorded;
  const auto result = updater::download_and_install(settings_for(chosen.download_url), chosen, recorded.handlers(),
                                                    request_limit, recorded.launcher());
  ASSERT_TRUE(result.ok()) << failure_text(result);
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"started:null", "progress", "finished"}));
  ASSERT_EQ(recorded.launches.size(), 1u);
  EXPECT_EQ(recorded.launches[0].parameters, "/P /UPDATE /PID=" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(fs::path(wide((*result).installer_path)).parent_path());
}

struct RefusalCase {
  std::string name;
  std::string file;       // under /files/
  std::string signature;  // name of a signature the world made, or a literal when it starts with '='
  std::string text;
  bool downloaded;  // the events ran to "finished"
  std::uint64_t max_download_bytes = Settings{}.max_download_bytes;
  std::string route = "files";
};

class RefusedDownload : public WindowsUpdater, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedDownload, FailsStartsNothingAndLeavesNothingBehind) {
  const auto& c = GetParam();
  const std::string signature = c.signature.starts_with("=") ? c.signature.substr(1) : world.signature(c.signature);
  Offer chosen = offer("refused-" + c.name, c.file, signature, c.route);
  if (c.route == "status") chosen.download_url = world.url("/status/404/" + c.file);
  auto settings = settings_for(chosen.download_url);
  settings.max_download_bytes = c.max_download_bytes;
  Recorded recorded;
  const auto result =
      updater::download_and_install(settings, chosen, recorded.handlers(), request_limit, recorded.launcher());
  EXPECT_EQ(failure_text(result), c.text);
  EXPECT_EQ(!recorded.events.empty() && recorded.events.back() == "finished", c.downloaded);
  EXPECT_TRUE(recorded.launches.empty());
  EXPECT_TRUE(installer_folders().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedDownload,
    ::testing::Values(
        RefusalCase{"tampered", "tampered.exe", "setup", std::string(updater::texts::signature_invalid), true},
        RefusalCase{"another_key", "setup.exe", "setup-other-key", std::string(updater::texts::signature_other_key),
                    true},
        RefusalCase{"not_base64", "setup.exe", "=not base64!", std::string(updater::texts::signature_not_base64), true},
        RefusalCase{"not_found", "setup.exe", "setup", "Download request failed with status: 404 Not Found", false,
                    Settings{}.max_download_bytes, "status"},
        RefusalCase{"announced_over_the_limit", "setup.exe", "setup",
                    "The update download is larger than the limit of 1000 bytes", false, 1000},
        RefusalCase{"streamed_over_the_limit", "setup.exe", "setup",
                    "The update download is larger than the limit of 1000 bytes", false, 1000, "stream"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tarnly::wine_testing
