// The updater against a real HTTPS server on loopback: a test certificate authority made
// by openssl and trusted only by these requests, release files signed by minisign with key
// pairs made for the run, and a stand-in installer that records how it was started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "updater/failure_texts.hpp"
#include "updater/http.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace tarnly::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Background;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// Generous: the machine is shared and may be slow; nothing here asserts on timing.
constexpr auto request_limit = 60s;

// What the tests share: certificates, signing keys, the served folder and the running server.
// Member order matters. The folder comes first because the paths after it are built from it, and
// the server comes later so that it is destroyed, and thereby stopped, before the folder is
// removed.
struct World {
  TempDir dir;
  fs::path tools_log = dir.path() / "tools.log";
  fs::path served = dir.path() / "served";
  fs::path installers = dir.path() / "installers";  // TMPDIR of the updater
  fs::path ca = dir.path() / "ca.pem";
  std::string release_public_key;  // base64 of the .pub file, as the build setting holds it
  std::unique_ptr<Background> server;
  int port = 0;

  // All tools append to one log, so the exception text also shows the output of the tools that ran
  // before the failing one.
  void tool(const std::vector<std::string>& argv) {
    if (run(argv, tools_log) != 0) throw std::runtime_error(argv[0] + " failed: " + read_file(tools_log));
  }

  // Three steps that depend on each other: a self-signed authority, then a key and signing request
  // for the server, then the server certificate issued by that authority.
  void make_certificates() {
    const auto d = dir.path();
    tool({"openssl",
          "req",
          "-x509",
          "-newkey",
          "ec",
          "-pkeyopt",
          "ec_paramgen_curve:prime256v1",
          "-nodes",
          "-keyout",
          d / "ca.key",
          "-out",
          ca,
          "-days",
          "2",
          "-subj",
          "/CN=Tarnly updater test CA",
          "-addext",
          "basicConstraints=critical,CA:TRUE",
          "-addext",
          "keyUsage=critical,keyCertSign,cRLSign"});
    // The request itself carries no alternative name. The address is added from server.ext when
    // the authority signs, so that file must be written before the next command.
    tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          d / "server.key", "-out", d / "server.csr", "-subj", "/CN=127.0.0.1"});
    // The address only: "localhost" is left out so that the host-name check can be seen.
    write_file(d / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // No serial number file exists in the fresh folder yet, so openssl is told to create one.
    tool({"openssl", "x509", "-req", "-in", d / "server.csr", "-CA", ca, "-CAkey", d / "ca.key", "-CAcreateserial",
          "-out", d / "server.pem", "-days", "2", "-extfile", d / "server.ext"});
  }

  // The keys are made without a password (-W), because the tools run with stdin from /dev/null and
  // nobody could type one. Only the "release" public key goes into the settings; "other" serves to
  // make signatures that are well formed but come from the wrong key.
  void make_keys() {
    for (const std::string name : {"release", "other"}) {
      tool({"minisign", "-G", "-W", "-p", dir.path() / (name + ".pub"), "-s", dir.path() / (name + ".key")});
    }
    release_public_key = testing::base64(read_file(dir.path() / "release.pub"));
  }

  // The port is not chosen here: the server is given a file to write it to, and the appearance of
  // that file is the sign that it is up. The certificates must exist before this call.
  void start_server() {
    const auto port_file = dir.path() / "port";
    server =
        std::make_unique<Background>(std::vector<std::string>{TARNLY_TEST_PYTHON, TARNLY_TEST_RELEASE_SERVER, "--root",
                                                              served, "--cert", dir.path() / "server.pem", "--key",
                                                              dir.path() / "server.key", "--port-file", port_file},
                                     dir.path() / "server.log");
    // The wait also ends when the server process has died, so a broken start fails quickly instead
    // of using up the whole minute. The second look at the file tells the two endings apart.
    if (!wait_until([&] { return fs::exists(port_file) || !server->running(); }, 60s) || !fs::exists(port_file)) {
      throw std::runtime_error("the release server did not start: " + read_file(dir.path() / "server.log"));
    }
    port = std::stoi(read_file(port_file));
  }

  // The folders come first, since the server is pointed at one of them and the updater's temporary
  // files go to another. The server comes last because it needs the certificate files.
  World() {
    for (const auto& folder : {served / "manifests", served / "files", installers}) fs::create_directories(folder);
    make_certificates();
    make_keys();
    start_server();
  }
};

// The helpers work on one shared world, so files published by one test stay visible to the next.
// Tests therefore use their own manifest and file names, and the request log keeps growing over
// the whole run.
class UpdaterHttps : public ::testing::Test {
 public:
  // One world for every suite of this program; it goes (server stopped, files removed)
  // when the program exits.
  static void SetUpTestSuite() {
    // Suites derived from this fixture call this function again; the check keeps the first world,
    // with its keys and port, for all of them.
    if (world_) return;
    world_ = std::make_unique<World>();
    // Installer folders go where the test can see them; the updater reads TMPDIR per call.
    setenv("TMPDIR", world_->installers.c_str(), 1);
  }
  // If building the world threw, world_ is still empty. The fatal assertion stops the test before
  // its body dereferences the pointer.
  void SetUp() override { ASSERT_TRUE(world_) << "the test world could not be set up"; }

  static std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(world_->port) + path; }

  // The common starting point: an installed 0.3.0 for linux on x86_64, so a manifest announcing
  // 0.3.1 is an update and one announcing 0.3.0 is not. Tests copy these settings and change
  // single fields.
  static Settings settings_for(const std::string& endpoint) {
    return Settings{.endpoints = {endpoint},
                    .public_key = world_->release_public_key,
                    .require_signed_version = true,
                    .current_version = "0.3.0",
                    .target = "linux",
                    .arch = "x86_64",
                    .ca_file = world_->ca.string()};
  }

  // Publishes a manifest and answers the endpoint template that serves it.
  static std::string publish_manifest(const std::string& name, const nlohmann::json& manifest) {
    write_file(world_->served / "manifests" / (name + ".json"), manifest.dump());
    // The doubled braces are left for the updater to fill in. With the settings above and the name
    // "headers", the request goes to /manifests/headers/linux/x86_64/0.3.0.
    return url("/manifests/" + name + "/{{target}}/{{arch}}/{{current_version}}");
  }

  static void publish_file(const std::string& name, const std::string& bytes) {
    write_file(world_->served / "files" / name, bytes);
  }

  // Signs `bytes` with minisign and answers the manifest's form: base64 of the signature file.
  static std::string sign(const std::string& bytes, const std::string& trusted_comment,
                          const std::string& key = "release", bool legacy = false) {
    // Both paths are used again by each call. That works because tool() waits for minisign to end
    // and the signature is read before this function returns.
    const auto file = world_->dir.path() / "to-sign";
    const auto signature = world_->dir.path() / "to-sign.minisig";
    write_file(file, bytes);
    std::vector<std::string> argv{"minisign", "-S",           "-s", world_->dir.path() / (key + ".key"),
                                  "-m",       file,           "-x", signature,
                                  "-t",       trusted_comment};
    // Asks minisign for its older format, which signs the file itself and not a hash of it.
    if (legacy) argv.emplace_back("-l");
    world_->tool(argv);
    return testing::base64(read_file(signature));
  }

  // The log holds one JSON object per line, in order of arrival, so back() is the latest request
  // once a check has returned.
  static std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> lines;
    std::istringstream log(read_file(world_->served / "requests.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  // An empty list means that no download left anything behind. This only holds if tests whose
  // install succeeds see to it that their folder goes away again.
  static std::vector<fs::path> installer_folders() {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(world_->installers)) folders.push_back(entry.path());
    return folders;
  }

  static inline std::unique_ptr<World> world_;
};

// A check has three outcomes: a failure, success without an offer, and success with one. ok() is
// asked first because the optional inside exists only on success.
bool no_update(const CheckResult& result) { return result.ok() && !result->has_value(); }
bool offered(const CheckResult& result) { return result.ok() && result->has_value(); }

// The placeholder lets a comparison fail with a readable message when a check that should have
// failed did not.
std::string failure_text(const CheckResult& result) { return result.ok() ? "(no failure)" : result.text(); }

// ---- check ----

TEST_F(UpdaterHttps, NoContentMeansNoUpdate) {
  // A 204 answer counts as a success without an offer, not as a missing manifest.
  EXPECT_TRUE(no_update(check(settings_for(url("/status/204/x")), request_limit)));
}

TEST_F(UpdaterHttps, NotFoundFailsWithoutAManifest) {
  // With no further endpoint to try, the 404 ends in the general text about a missing release
  // manifest, without the status number.
  EXPECT_EQ(failure_text(check(settings_for(url("/status/404/x")), request_limit)), texts::no_release_json);
}

TEST_F(UpdaterHttps, SendsTheRequestThisBuildDescribes) {
  // The announced version equals the installed one, so the check ends without an offer, yet the
  // request has been logged and can be looked at.
  const auto endpoint = publish_manifest("headers", {{"version", "0.3.0"}});
  ASSERT_TRUE(no_update(check(settings_for(endpoint), request_limit)));
  const auto last = requests().back();
  EXPECT_EQ(last["path"], "/manifests/headers/linux/x86_64/0.3.0");
  EXPECT_EQ(last["accept"], "application/json");
  EXPECT_EQ(last["user_agent"], "tarnly-updater/0.3.0");
}

TEST_F(UpdaterHttps, MalformedJsonFailsWithTheParsersDescription) {
  // Written directly because publish_manifest can only write valid JSON. The text stops after the
  // comma, its 20th character, so the parser reports the unexpected end at column 21.
  write_file(world_->served / "manifests" / "broken.json", R"({"version": "0.3.1",)");
  const auto text = failure_text(check(settings_for(url("/manifests/broken/x")), request_limit));
  EXPECT_TRUE(text.starts_with("[json.exception.parse_error.101] parse error at line 1, column 21")) << text;
}

// One announced version and what the check should make of it, always measured against the
// installed 0.3.0.
struct VersionCase {
  std::string name;
  std::string announced;
  std::optional<std::string> offered;  // nullopt: no update
};

class AnnouncedVersion : public UpdaterHttps, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(AnnouncedVersion, OffersOnlyNewerReleases) {
  const auto& c = GetParam();
  // The name of the case goes into the manifest name, so each case has its own file and endpoint.
  const auto endpoint = publish_manifest(
      "version-" + c.name, {{"version", c.announced}, {"url", url("/files/a.deb")}, {"signature", "c2ln"}});
  const auto result = check(settings_for(endpoint), request_limit);
  if (!c.offered) {
    EXPECT_TRUE(no_update(result)) << failure_text(result);
    return;
  }
  ASSERT_TRUE(offered(result)) << failure_text(result);
  // The offered version is compared as text, so "v0.3.1" must have lost its leading letter and
  // come out as "0.3.1".
  EXPECT_EQ((**result).version, *c.offered);
  EXPECT_EQ((**result).current_version, "0.3.0");
}

// The order is that of semantic versions: a pre-release comes before the release of the same
// number. So 0.3.1-beta is newer than 0.3.0 and is offered, while 0.3.0-beta is older and is not.
INSTANTIATE_TEST_SUITE_P(Versions, AnnouncedVersion,
                         ::testing::Values(VersionCase{"same", "0.3.0", std::nullopt},
                                           VersionCase{"same_tag", "v0.3.0", std::nullopt},
                                           VersionCase{"newer", "0.3.1", "0.3.1"},
                                           VersionCase{"newer_tag", "v0.3.1", "0.3.1"},
                                           VersionCase{"newer_beta", "0.3.1-beta", "0.3.1-beta"},
                                           VersionCase{"older_beta", "0.3.0-beta", std::nullopt},
                                           VersionCase{"older", "0.2.9", std::nullopt}),
                         [](const auto& test) { return test.param.name; });

TEST_F(UpdaterHttps, OfferCarriesTheManifest) {
  // The signature here is not valid base64, and the check still makes an offer: the signature is
  // carried along unchanged and judged only after a download.
  const nlohmann::json manifest = {{"version", "v0.3.1"},
                                   {"notes", "Faster hiding."},
                                   {"pub_date", "2026-12-01T08:30:00Z"},
                                   {"url", url("/files/flat.deb")},
                                   {"signature", "flat-signature"}};
  const auto result = check(settings_for(publish_manifest("flat", manifest)), request_limit);
  ASSERT_TRUE(offered(result)) << failure_text(result);
  const auto& offer = (**result);
  EXPECT_EQ(offer.body, "Faster hiding.");
  EXPECT_EQ(offer.date, "2026-12-01T08:30:00Z");
  // The raw manifest keeps what the server sent, so its version is still "v0.3.1" with the letter.
  EXPECT_EQ(offer.raw_json, manifest);
  EXPECT_EQ(offer.download_url, url("/files/flat.deb"));
  EXPECT_EQ(offer.signature, "flat-signature");
}

TEST_F(UpdaterHttps, PlatformsWinOverTheFlatForm) {
  // Both forms are filled with different values, so the offer shows which of them was read.
  const nlohmann::json manifest = {
      {"version", "0.3.1"},
      {"url", url("/files/flat.deb")},
      {"signature", "flat"},
      {"platforms", {{"linux-x86_64", {{"url", url("/files/entry.deb")}, {"signature", "entry"}}}}}};
  const auto result = check(settings_for(publish_manifest("both", manifest)), request_limit);
  ASSERT_TRUE(offered(result)) << failure_text(result);
  EXPECT_EQ((**result).download_url, url("/files/entry.deb"));
  EXPECT_EQ((**result).signature, "entry");
}

TEST_F(UpdaterHttps, OnlyAnInstallerKindEntryFailsForACopyThatKnowsNoKind) {
  // The only key has a third part for the kind of installer. These settings name no kind, so just
  // "windows-x86_64" is looked for and the longer key does not match.
  const nlohmann::json manifest = {
      {"version", "0.3.1"},
      {"platforms", {{"windows-x86_64-nsis", {{"url", url("/files/setup.exe")}, {"signature", "s"}}}}}};
  auto settings = settings_for(publish_manifest("nsis-only", manifest));
  // Changing the target after the endpoint was built is enough, because the template is filled in
  // during the check; the logged path below shows "windows".
  settings.target = "windows";
  EXPECT_EQ(failure_text(check(settings, request_limit)),
            "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object");
  EXPECT_EQ(requests().back()["path"], "/manifests/nsis-only/windows/x86_64/0.3.0");
}

// Without a complete server setting nothing is fetched, even where the endpoint would answer.
TEST_F(UpdaterHttps, WithoutAnUpdateServerNothingIsFetched) {
  // The log is shared with other tests, so the unusual name is what lets the search below tell a
  // request of this test from theirs.
  const auto endpoint = publish_manifest("never-asked", {{"version", "0.3.1"}});
  auto without_key = settings_for(endpoint);
  without_key.public_key.clear();
  auto without_endpoint = settings_for(endpoint);
  without_endpoint.endpoints.clear();
  // Each of the two settings lacks one half, the key or the endpoint, and either gap alone must
  // switch the updater off.
  for (const auto& settings : {without_key, without_endpoint}) {
    EXPECT_FALSE(has_update_server(settings));
    EXPECT_EQ(failure_text(check(settings, request_limit)), texts::no_update_server);
  }
  if (!fs::exists(world_->served / "requests.log")) return;  // no request at all in this run yet
  for (const auto& request : requests())
    EXPECT_EQ(request["path"].get<std::string>().find("never-asked"), std::string::npos);
}

TEST_F(UpdaterHttps, PlainHttpEndpointIsRefused) {
  // The expected text names the insecure endpoint, not a failed connection, so the refusal comes
  // from the scheme of the address.
  EXPECT_EQ(failure_text(check(settings_for("http://127.0.0.1:9/api/update/{{target}}"), request_limit)),
            texts::insecure_endpoint);
}

TEST_F(UpdaterHttps, RedirectToPlainHttpIsRefused) {
  // The endpoint itself is https and passes the scheme check, so the refusal has to happen while
  // the redirect is followed. The client's own description must then reach the caller in place of
  // the general text for a missing manifest.
  const auto text = failure_text(check(settings_for(url("/redirect-http/manifest")), request_limit));
  EXPECT_NE(text, texts::no_release_json);
  EXPECT_NE(text.find("\"http\""), std::string::npos) << text;  // libcurl: protocol "http" not allowed
}

TEST_F(UpdaterHttps, TimeOutFailsWithTheClientsDescription) {
  // The limit is far shorter than the time the server takes to answer on this path, so the check
  // can only end by timing out.
  const auto text = failure_text(check(settings_for(url("/slow/x")), 1500ms));
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

TEST_F(UpdaterHttps, CertificateAndHostNameAreChecked) {
  // Two separate checks. The first takes away the test authority and keeps the right address; the
  // second keeps the authority but uses a name that the certificate does not list.
  auto untrusted = settings_for(url("/status/204/x"));
  untrusted.ca_file.clear();  // the system's authorities do not know the test CA
  EXPECT_TRUE(!(check(untrusted, request_limit)).ok());
  const auto other_name = settings_for("https://localhost:" + std::to_string(world_->port) + "/status/204/x");
  const auto text = failure_text(check(other_name, request_limit));
  EXPECT_NE(text.find("localhost"), std::string::npos) << text;
}

TEST_F(UpdaterHttps, StopRequestEndsAWaitingCheck) {
  std::stop_source stop;
  // The type needs a starting value. "No update" is chosen so that a result the thread did not
  // replace shows as "(no failure)" and fails the comparison below.
  CheckResult result = std::optional<Offer>{};
  std::thread checking([&] { result = check(settings_for(url("/slow/stop")), request_limit, stop.get_token()); });
  // Once the server has the request, the check waits for an answer that takes a minute.
  const bool asked = wait_until(
      [&] {
        // When this test runs alone, there is no log until its own request arrives.
        if (!fs::exists(world_->served / "requests.log")) return false;
        for (const auto& request : requests()) {
          if (request["path"] == "/slow/stop") return true;
        }
        return false;
      },
      60s);
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.request_stop();
  // Joined before the first assertion that can leave the test, because destroying a joinable
  // std::thread ends the whole program. The join also makes it valid to read the result the thread
  // wrote.
  checking.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(failure_text(result), http::stopped_text);
  // Not a timing expectation: only that the stop, not the server's answer a minute
  // later, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 50s);
}

TEST_F(UpdaterHttps, NextEndpointAfterAFailureAndTheLastFailureIsKept) {
  // The first endpoint answers 500 and the second announces the installed version, so "no update"
  // can only come from the second one.
  auto settings = settings_for(url("/status/500/x"));
  settings.endpoints.push_back(publish_manifest("second", {{"version", "0.3.0"}}));
  EXPECT_TRUE(no_update(check(settings, request_limit)));

  settings = settings_for(url("/manifests/missing-file-is-404/x"));
  // The slow endpoint is put in front, which makes the 404 the last answer. The time-out's
  // description is still expected: a missing manifest does not replace an earlier failure that has
  // a text of its own.
  settings.endpoints.insert(settings.endpoints.begin(), url("/slow/x"));
  const auto text = failure_text(check(settings, 1500ms));
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
}

// ---- size limits of what a server sends ----

// A manifest offering 0.3.1 of exactly `size` bytes: JSON padded with trailing spaces.
std::string manifest_of_size(std::uint64_t size, const std::string& download_url) {
  // JSON allows white space after the value, so the padding keeps the text valid. The size must
  // not be below the length of the JSON, since resize would then cut it.
  auto text = nlohmann::json{{"version", "0.3.1"}, {"url", download_url}, {"signature", "c2ln"}}.dump();
  text.resize(size, ' ');
  return text;
}

// The two routes are told apart because a length header can be judged at once, while an answer
// without one can only be measured as its bytes arrive.
struct ManifestSizeCase {
  std::string name;
  std::string route;  // "files" announces the length, "stream" does not
  bool over;          // one byte over the limit, or exactly at it
};

class ManifestSize : public UpdaterHttps, public ::testing::WithParamInterface<ManifestSizeCase> {};

TEST_P(ManifestSize, IsBoundedWhetherAnnouncedOrNot) {
  const auto& c = GetParam();
  const auto name = "manifest-" + c.name + ".json";
  // Taken from the default settings, the limit is 1048576 bytes: a manifest of that size is
  // accepted, one of 1048577 is refused.
  publish_file(name, manifest_of_size(Settings{}.max_manifest_bytes + (c.over ? 1 : 0), url("/files/a.deb")));
  // Both routes serve the same published file, so only the way it is sent differs between the
  // cases.
  const auto result = check(settings_for(url("/" + c.route + "/" + name)), request_limit);
  if (c.over) {
    EXPECT_EQ(failure_text(result), "The update manifest is larger than the limit of 1048576 bytes");
  } else {
    ASSERT_TRUE(offered(result)) << failure_text(result);
    EXPECT_EQ((**result).version, "0.3.1");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ManifestSize,
                         ::testing::Values(ManifestSizeCase{"announced_at_limit", "files", false},
                                           ManifestSizeCase{"announced_over_limit", "files", true},
                                           ManifestSizeCase{"streamed_at_limit", "stream", false},
                                           ManifestSizeCase{"streamed_over_limit", "stream", true}),
                         [](const auto& test) { return test.param.name; });

TEST_F(UpdaterHttps, OversizedManifestFallsToTheNextEndpoint) {
  // An oversized manifest counts as a failure of that endpoint alone, so the next one is still
  // asked and its answer decides.
  publish_file("huge-manifest.json", manifest_of_size(Settings{}.max_manifest_bytes + 1, url("/files/a.deb")));
  auto settings = settings_for(url("/stream/huge-manifest.json"));
  settings.endpoints.push_back(publish_manifest("after-huge", {{"version", "0.3.0"}}));
  const auto result = check(settings, request_limit);
  EXPECT_TRUE(no_update(result)) << failure_text(result);
}

// ---- download and install ----

// A Debian package as far as its first bytes go, large enough to arrive in many pieces.
std::string debian_package(char fill) {
  // The archive signature and the "debian-binary" member are what a package starts with; the rest
  // is one repeated letter. Different letters give files of the same length with different
  // content, and hence different signatures.
  return "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" + std::string(300000, fill);
}

// Collects what a download reports and what would be launched. The callbacks keep a pointer to
// this object, so it must stay in place until the download has returned.
struct Recorded {
  std::vector<std::string> events;
  std::uint64_t received = 0;
  std::vector<InstallCommand> launches;

  DownloadEvents handlers() {
    return {[this](std::optional<std::uint64_t> length) {
              events.push_back("started:" + (length ? std::to_string(*length) : "null"));
            },
            [this](std::size_t piece) {
              // The number of pieces depends on the network, so a run of them is kept as one entry
              // and the bytes are added up separately. Looking at back() relies on the start event
              // having come first.
              if (events.back() != "progress") events.emplace_back("progress");
              received += piece;
            },
            [this] { events.emplace_back("finished"); }};
  }
  // Reports success without starting anything, so a test can inspect the command and the installer
  // folder stays as the updater left it.
  Launcher launcher() {
    return [this](const InstallCommand& command) -> Result<Done> {
      launches.push_back(command);
      return Done{};
    };
  }
};

// Offers are obtained through a real check and not built by hand, so these tests cover the path
// from the manifest to the launched installer.
class DownloadAndInstall : public UpdaterHttps {
 public:
  // Publishes `file` and an offer of `announced` for it, and answers the offer from check().
  Offer offer(const std::string& name, const std::string& file, const std::string& signature,
              const std::string& announced = "0.3.1", const std::string& route = "files") {
    publish_file(name, file);
    const auto endpoint = publish_manifest(
        "offer-" + name, {{"version", announced}, {"url", url("/" + route + "/" + name)}, {"signature", signature}});
    auto result = check(settings_for(endpoint), request_limit);
    // Thrown, because a fatal gtest assertion cannot be used in a function that returns a value.
    if (!offered(result)) throw std::runtime_error(failure_text(result));
    return (**(std::move(result)));
  }

  // Covers the usual case with default limits and the recording launcher. Tests that need another
  // size limit or a real start call download_and_install themselves.
  InstallResult install(const Offer& offer, Recorded& recorded) {
    return download_and_install(settings_for(offer.download_url), offer, recorded.handlers(), request_limit,
                                recorded.launcher());
  }
};

TEST_F(DownloadAndInstall, VerifiedPackageIsWrittenPrivatelyAndLaunched) {
  const auto package = debian_package('a');
  // The trusted comment is a list of fields separated by tabs. The updater looks for the version
  // field and compares it with the announced 0.3.1.
  const auto chosen = offer("good.deb", package, sign(package, "timestamp:1\tfile:good.deb\tversion:0.3.1"));
  Recorded recorded;
  const auto result = install(chosen, recorded);
  ASSERT_TRUE(result.ok()) << result.text();

  // This route announces the length, so the start event carries the exact size of the package.
  EXPECT_EQ(recorded.events,
            (std::vector<std::string>{"started:" + std::to_string(package.size()), "progress", "finished"}));
  EXPECT_EQ(recorded.received, package.size());
  EXPECT_EQ(requests().back()["accept"], "application/octet-stream");
  EXPECT_EQ(requests().back()["user_agent"], "tarnly-updater/0.3.0");

  ASSERT_EQ(recorded.launches.size(), 1u);
  const auto& command = recorded.launches[0];
  const fs::path installer = (*result).installer_path;
  EXPECT_EQ(command.program, "/usr/bin/pkexec");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"/usr/lib/tarnly/install-update", installer.string(),
                                                         installer.string() + ".minisig"}));
  // The helper gets the download as it was signed, and the signature file itself.
  EXPECT_EQ(read_file(installer), package);
  EXPECT_EQ(read_file(installer.string() + ".minisig"), *minisign::decode_base64(chosen.signature));
  // The installer lies in a folder of its own directly below TMPDIR, and only the owner may enter
  // it, so other users cannot swap the file before it is installed.
  EXPECT_EQ(installer.parent_path().parent_path(), world_->installers);
  EXPECT_EQ(fs::status(installer.parent_path()).permissions(), fs::perms::owner_all);
  // Nothing was launched that would clean up, so the test does it; a folder left here would fail
  // the later checks that none remain.
  fs::remove_all(installer.parent_path());
}

TEST_F(DownloadAndInstall, LegacySignatureAndMissingContentLength) {
  const auto package = debian_package('b');
  // Two variations at once: the older signature format, and a route that sends no length, so the
  // start event below has "null" in its place.
  const auto chosen = offer("stream.deb", package, sign(package, "version:0.3.1", "release", true), "0.3.1", "stream");
  Recorded recorded;
  const auto result = install(chosen, recorded);
  ASSERT_TRUE(result.ok()) << result.text();
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"started:null", "progress", "finished"}));
  EXPECT_EQ(recorded.received, package.size());
  fs::remove_all(fs::path((*result).installer_path).parent_path());
}

// The offer is made by a function and not stored as a value, because gtest builds the parameters
// before any test runs, when there are no keys and no server yet.
struct RefusalCase {
  std::string name;
  std::function<Offer(DownloadAndInstall&)> make_offer;
  std::string text;
  bool downloaded;  // the events ran to "finished"
  std::uint64_t max_download_bytes = Settings{}.max_download_bytes;
};

class RefusedDownload : public DownloadAndInstall, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedDownload, FailsAndLeavesNothingBehind) {
  const auto chosen = GetParam().make_offer(*this);
  Recorded recorded;
  auto settings = settings_for(chosen.download_url);
  // For cases that name no limit this sets the default again, so they behave like an ordinary
  // download.
  settings.max_download_bytes = GetParam().max_download_bytes;
  const auto result = download_and_install(settings, chosen, recorded.handlers(), request_limit, recorded.launcher());
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.text(), GetParam().text);
  // The emptiness test guards back(): a download refused before it starts has no events at all.
  EXPECT_EQ(!recorded.events.empty() && recorded.events.back() == "finished", GetParam().downloaded);
  EXPECT_TRUE(recorded.launches.empty());
  // A refusal must leave no folder behind, whether it came before, during or after the transfer.
  EXPECT_TRUE(installer_folders().empty());
}

// Cases marked true receive the whole file and fail on the signature, the signed version or the
// file type. Cases marked false are ended by the status or the size limit, before the finished
// event.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedDownload,
    ::testing::Values(
        RefusalCase{"tampered_file",
                    [](DownloadAndInstall& fixture) {
                      // The signature is made for the lower-case filling and the file served has
                      // the upper-case one. The length is the same, so only the content gives the
                      // change away.
                      const auto signature = fixture.sign(debian_package('c'), "version:0.3.1");
                      return fixture.offer("tampered.deb", debian_package('C'), signature);
                    },
                    std::string(texts::signature_invalid), true},
        RefusalCase{"another_key",
                    [](DownloadAndInstall& fixture) {
                      const auto package = debian_package('d');
                      // The signature is correct for this file, but its key is not the one in the
                      // settings; the text differs from that of a damaged signature.
                      return fixture.offer("other-key.deb", package, fixture.sign(package, "version:0.3.1", "other"));
                    },
                    std::string(texts::signature_other_key), true},
        RefusalCase{"no_signed_version",
                    [](DownloadAndInstall& fixture) {
                      // The signature itself is good. The settings require a signed version, and
                      // this trusted comment has only a time and a file name.
                      const auto package = debian_package('e');
                      return fixture.offer("unversioned.deb", package,
                                           fixture.sign(package, "timestamp:1\tfile:unversioned.deb"));
                    },
                    std::string(texts::signed_version_missing), true},
        RefusalCase{"signed_for_another_version",
                    [](DownloadAndInstall& fixture) {
                      const auto package = debian_package('f');
                      // File and signature belong together, but the manifest claims 0.3.2. Without
                      // this comparison, an older signed release could be passed off as a newer
                      // one.
                      return fixture.offer("mismatch.deb", package, fixture.sign(package, "version:0.3.1"), "0.3.2");
                    },
                    "The update was signed for version 0.3.1 but the update endpoint announced version 0.3.2. The "
                    "endpoint response may have been tampered with to force installing a different release.",
                    true},
        RefusalCase{"trusted_comment_edited",
                    [](DownloadAndInstall& fixture) {
                      // Someone moves the signed version along with the manifest's.
                      const auto package = debian_package('k');
                      auto file = *minisign::decode_base64(fixture.sign(package, "version:0.3.1"));
                      // Both texts are 13 characters long, so the rest of the signature file stays
                      // as it was. Minisign also signs the trusted comment, so the edit is noticed
                      // although the package is unchanged and the version now agrees with the
                      // manifest.
                      file.replace(file.find("version:0.3.1"), 13, "version:0.3.2");
                      return fixture.offer("edited.deb", package, testing::base64(file), "0.3.2");
                    },
                    std::string(texts::signature_invalid), true},
        RefusalCase{"signature_not_base64",
                    [](DownloadAndInstall& fixture) {
                      // The offer is still made and the file fetched in full, since the signature
                      // is decoded only after the download.
                      return fixture.offer("garbled.deb", debian_package('g'), "not base64!");
                    },
                    std::string(texts::signature_not_base64), true},
        RefusalCase{"not_an_installer",
                    [](DownloadAndInstall& fixture) {
                      // A valid signature does not make the file an installer: the first bytes are
                      // checked as well, and a shell script is refused.
                      const std::string script = "#!/bin/sh\necho not a package\n";
                      return fixture.offer("script.deb", script, fixture.sign(script, "version:0.3.1"));
                    },
                    std::string(texts::invalid_binary_format), true},
        RefusalCase{"download_not_found",
                    [](DownloadAndInstall& fixture) {
                      auto chosen = fixture.offer("present.deb", debian_package('h'), "c2ln");
                      // The address is swapped after the check, so the offer is a regular one and
                      // only the download meets the 404.
                      chosen.download_url = fixture.url("/status/404/gone.deb");
                      return chosen;
                    },
                    "Download request failed with status: 404 Not Found", false},
        RefusalCase{"announced_over_the_size_limit",
                    [](DownloadAndInstall& fixture) {
                      // The package has a little over 300000 bytes, and the length header already
                      // exceeds this case's limit of 100000.
                      const auto package = debian_package('l');
                      return fixture.offer("announced-big.deb", package, fixture.sign(package, "version:0.3.1"));
                    },
                    "The update download is larger than the limit of 100000 bytes", false, 100000},
        RefusalCase{"streamed_over_the_size_limit",
                    [](DownloadAndInstall& fixture) {
                      // The same size without a length header, so the transfer has to be broken
                      // off once the received bytes pass the limit.
                      const auto package = debian_package('m');
                      return fixture.offer("streamed-big.deb", package, fixture.sign(package, "version:0.3.1"), "0.3.1",
                                           "stream");
                    },
                    "The update download is larger than the limit of 100000 bytes", false, 100000}),
    [](const auto& test) { return test.param.name; });

TEST_F(DownloadAndInstall, LengthOverTheDefaultLimitIsRefusedBeforeTheBody) {
  auto chosen = offer("claimed.deb", debian_package('n'), "c2ln");
  // The address asks the server for a claimed length of 268435457, one byte over the default limit
  // of 268435456.
  chosen.download_url = url("/claims/" + std::to_string(Settings{}.max_download_bytes + 1));
  Recorded recorded;
  const auto result = install(chosen, recorded);
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.text(), "The update download is larger than the limit of 268435456 bytes");
  EXPECT_TRUE(recorded.events.empty());  // not even "Started": the page never sees such a download begin
  EXPECT_TRUE(recorded.launches.empty());
  EXPECT_TRUE(installer_folders().empty());
}

TEST_F(DownloadAndInstall, DownloadOfExactlyTheLimitIsInstalled) {
  // The limit is inclusive. With no length announced, it is the running count of received bytes
  // that must accept the last one.
  const auto package = debian_package('o');
  const auto chosen = offer("exact.deb", package, sign(package, "version:0.3.1"), "0.3.1", "stream");
  Recorded recorded;
  auto settings = settings_for(chosen.download_url);
  settings.max_download_bytes = package.size();
  const auto result = download_and_install(settings, chosen, recorded.handlers(), request_limit, recorded.launcher());
  ASSERT_TRUE(result.ok()) << result.text();
  EXPECT_EQ(recorded.received, package.size());
  fs::remove_all(fs::path((*result).installer_path).parent_path());
}

// The privilege prompt's stand-in: records its arguments, the download it was given and the
// descriptors it holds, then ends with `status` (126 is pkexec's "dismissed").
void write_stand_in_prompt(const fs::path& stand_in, const fs::path& record, int status) {
  // The second argument is the downloaded package. The argument list is written last, under
  // another name, and then moved into place, so a test that sees the .args file knows that all
  // three records are complete. The paths stand in single quotes and so must not contain one.
  const std::string r = record.string();
  write_file(stand_in, "#!/bin/sh\ncp \"$2\" '" + r + ".package'\nls -l /proc/$$/fd > '" + r +
                           ".descriptors'\nprintf '%s\\n' \"$@\" > '" + r + ".tmp'\nmv '" + r + ".tmp' '" + r +
                           ".args'\nexit " + std::to_string(status) + "\n");
  // write_file creates a plain file; without the execute permission the script could not be
  // started.
  fs::permissions(stand_in, fs::perms::owner_all);
}

TEST_F(DownloadAndInstall, StandInPromptIsStartedWithTheArgumentVectorAndNothingElseOfOurs) {
  const auto record = world_->dir.path() / "record";
  const auto stand_in = world_->dir.path() / "stand-in-prompt";
  // Status 0 stands for an installation that went well, after which the old app must not be
  // started.
  write_stand_in_prompt(stand_in, record, 0);
  const auto relaunched = world_->dir.path() / "relaunched";
  const auto app = world_->dir.path() / "stand-in-app";
  // The app's only action is to leave a file behind, so its start can be seen from here.
  write_file(app, "#!/bin/sh\ntouch '" + relaunched.string() + "'\n");
  fs::permissions(app, fs::perms::owner_all);
  // A descriptor this program holds open across exec, which the prompt must not inherit.
  const auto canary = world_->dir.path() / "descriptor-canary";
  write_file(canary, "");
  const int open_canary = ::open(canary.c_str(), O_RDONLY);  // NOLINT: inheritable on purpose
  ASSERT_GE(open_canary, 0);

  const auto package = debian_package('i');
  const auto chosen = offer("launch.deb", package, sign(package, "version:0.3.1"));
  const auto real_launcher = platform_launcher();
  // The events are left empty, so this also covers a download that nobody watches.
  const auto result = download_and_install(settings_for(chosen.download_url), chosen, {}, request_limit,
                                           [&](InstallCommand command) -> Result<Done> {
                                             // The command is checked as the updater made it, and
                                             // only then changed. The swap of program and app
                                             // keeps the real launcher in use without a real
                                             // password prompt.
                                             EXPECT_EQ(command.program, "/usr/bin/pkexec");
                                             command.program = stand_in.string();
                                             command.relaunch = app.string();
                                             return real_launcher(command);
                                           });
  ::close(open_canary);
  ASSERT_TRUE(result.ok()) << result.text();
  const fs::path installer = (*result).installer_path;

  // The launcher returns without waiting for the prompt, so its records may appear some time after
  // the call has succeeded.
  ASSERT_TRUE(wait_until([&] { return fs::exists(record.string() + ".args"); }, 60s));
  // The script prints one argument per line, which shows that each path arrived whole and in
  // order.
  EXPECT_EQ(read_file(record.string() + ".args"),
            "/usr/lib/tarnly/install-update\n" + installer.string() + "\n" + installer.string() + ".minisig\n");
  // Compared through the copy that the script made, because the original is removed when the
  // prompt ends.
  EXPECT_EQ(read_file(record.string() + ".package"), package);
  // The listing shows where each descriptor points, so an inherited canary would appear with its
  // path.
  EXPECT_EQ(read_file(record.string() + ".descriptors").find(canary.string()), std::string::npos)
      << read_file(record.string() + ".descriptors");
  // The keeper removes the installer folder once the prompt has ended.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(installer.parent_path()); }, 60s));
  EXPECT_FALSE(fs::exists(relaunched)) << "an installed update started the old app again";
}

TEST_F(DownloadAndInstall, ADismissedPromptOrAFailedInstallStartsTheAppAgain) {
  // The dismissed prompt and an ordinary failure are treated alike. The status is part of each
  // file name, so the second round cannot mistake files of the first for its own.
  for (const int status : {126, 1}) {
    SCOPED_TRACE("prompt status " + std::to_string(status));
    const auto record = world_->dir.path() / ("record-" + std::to_string(status));
    const auto stand_in = world_->dir.path() / ("stand-in-prompt-" + std::to_string(status));
    write_stand_in_prompt(stand_in, record, status);
    // Stands in for the app: says it was started again.
    const auto relaunched = world_->dir.path() / ("relaunched-" + std::to_string(status));
    const auto app = world_->dir.path() / ("stand-in-app-" + std::to_string(status));
    write_file(app, "#!/bin/sh\ntouch '" + relaunched.string() + "'\n");
    fs::permissions(app, fs::perms::owner_all);

    // Status 126 is even and gives 'k', status 1 gives 'l', so each round has its own package
    // content.
    const auto package = debian_package(static_cast<char>('k' + status % 2));
    const auto chosen = offer("again-" + std::to_string(status) + ".deb", package, sign(package, "version:0.3.1"));
    const auto real_launcher = platform_launcher();
    const auto result =
        download_and_install(settings_for(chosen.download_url), chosen, {}, request_limit, [&](InstallCommand command) {
          // Here, too, only the program and the app to start again are replaced; the arguments
          // stay as the updater built them.
          command.program = stand_in.string();
          command.relaunch = app.string();
          return real_launcher(command);
        });
    ASSERT_TRUE(result.ok()) << result.text();
    EXPECT_TRUE(wait_until([&] { return fs::exists(relaunched); }, 60s)) << "the app was not started again";
    // The folder is removed by a separate process after the test has its result, so this waits. It
    // also keeps the next round and later tests from finding a leftover folder.
    EXPECT_TRUE(wait_until([&] { return installer_folders().empty(); }, 60s));
  }
}

TEST_F(DownloadAndInstall, InstallerThatCannotStartFailsAndRemovesItsFolder) {
  const auto package = debian_package('j');
  const auto chosen = offer("no-prompt.deb", package, sign(package, "version:0.3.1"));
  const auto real_launcher = platform_launcher();
  const auto result =
      download_and_install(settings_for(chosen.download_url), chosen, {}, request_limit, [&](InstallCommand command) {
        // A bare name that is not expected to be found on any machine, so the start itself fails
        // and not the installation.
        command.program = "tarnly-no-such-privilege-prompt";
        return real_launcher(command);
      });
  ASSERT_TRUE(!result.ok());
  EXPECT_EQ(result.text(), "could not start the installer: `tarnly-no-such-privilege-prompt` was not found");
  // Checked without waiting, unlike after a started prompt: when nothing could be launched, the
  // folder must be gone by the time the failure is returned.
  EXPECT_TRUE(installer_folders().empty());
}

}  // namespace
}  // namespace tarnly::updater
