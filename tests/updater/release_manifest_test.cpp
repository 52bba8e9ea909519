// The release script end to end: it signs a Linux package and a Windows installer with a
// key pair made here, writes the manifest, and the updater's own readers take it back —
// the manifest parser, the platform choice of each build, minisign and the signed version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace tarnly::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ReleaseScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto status = testing::run({"minisign", "-G", "-W", "-p", (dir_.path() / "release.pub").string(), "-s",
                                      (dir_.path() / "release.key").string()},
                                     log());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a key.
    ASSERT_EQ(status, 0) << read_file(log());
    public_key_ = testing::base64(read_file(dir_.path() / "release.pub"));
    fs::create_directories(dir_.path() / "dist");
    // Stand-ins with the first bytes the updater recognises each kind by.
    write_file(deb(), std::string("!<arch>\ndebian-binary   ") + std::string(4096, 'd'));
    // Two recognisable bytes and filler: it can be signed and recognised, but it is no runnable
    // installer.
    write_file(exe(), std::string("MZ") + std::string(4096, 'x'));
    // The file ends with a newline that the manifest's notes are expected to lack.
    write_file(dir_.path() / "notes.txt", "Faster window listing.\nShortcuts for hidden windows.\n");
  }

  [[nodiscard]] fs::path log() const { return dir_.path() / "release.log"; }
  [[nodiscard]] fs::path deb() const { return dir_.path() / "dist" / "tarnly_0.3.1_amd64.deb"; }
  [[nodiscard]] fs::path exe() const { return dir_.path() / "dist" / "tarnly-0.3.1-x64-setup.exe"; }
  [[nodiscard]] fs::path out() const { return dir_.path() / "out"; }

  // Runs the script with fixed arguments followed by `extra` and answers its exit status. The
  // secret key goes through the environment, which the child inherits, so it has to be set before
  // the run.
  int release(std::vector<std::string> extra, bool with_key = true) {
    if (with_key) {
      setenv("TARNLY_RELEASE_SECRET_KEY", read_file(dir_.path() / "release.key").c_str(), 1);
    } else {
      // Without this a key set in the environment the tests were started from would reach the
      // script, and the run meant to lack one would have it.
      unsetenv("TARNLY_RELEASE_SECRET_KEY");
    }
    std::vector<std::string> argv{TARNLY_TEST_PYTHON,
                                  TARNLY_TEST_RELEASE_SCRIPT,
                                  "--version",
                                  "0.3.1",
                                  "--notes-file",
                                  (dir_.path() / "notes.txt").string(),
                                  "--base-url",
                                  "https://downloads.example.org/tarnly/0.3.1/",
                                  "--pub-date",
                                  "2026-12-01T08:30:00Z",
                                  "--out",
                                  out().string()};
    // The extras come last so that a repeated option can replace a default: a case passing
    // --version v0.3 counts on that value winning over 0.3.1.
    argv.insert(argv.end(), extra.begin(), extra.end());
    const int status = testing::run(argv, log());
    // Done before returning, whatever the status, so the secret does not stay in the test process
    // for later children.
    unsetenv("TARNLY_RELEASE_SECRET_KEY");
    return status;
  }

  testing::TempDir dir_;
  std::string public_key_;
};

// One running build and the file it should be offered. An empty `installer_kind` is a build that
// does not know how it was installed.
struct BuildCase {
  const char* target;
  std::optional<std::string> installer_kind;
  const char* file;
};

TEST_F(ReleaseScript, ManifestIsReadBackByTheUpdater) {
  ASSERT_EQ(release({"--linux-package", deb().string(), "--windows-installer", exe().string()}), 0) << read_file(log());
  auto parsed = parse_manifest(read_file(out() / "latest.json"));
  ASSERT_TRUE(parsed.ok()) << parsed.text();
  const auto& manifest = (*parsed);
  EXPECT_EQ(manifest.version, "0.3.1");
  EXPECT_EQ(manifest.notes, "Faster window listing.\nShortcuts for hidden windows.");
  EXPECT_EQ(manifest.pub_date, "2026-12-01T08:30:00Z");

  // The key comes from the fixture, not from the manifest, as an updater has to hold its key
  // independently of what it downloads.
  const auto key = minisign::parse_public_key(public_key_);
  ASSERT_TRUE(key.ok());
  const BuildCase cases[] = {
      {"linux", std::nullopt, "tarnly_0.3.1_amd64.deb"},
      {"windows", std::nullopt, "tarnly-0.3.1-x64-setup.exe"},
      {"windows", std::string("nsis"), "tarnly-0.3.1-x64-setup.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.installer_kind.value_or("(kind unknown)"));
    // Both Windows cases must reach the same installer, whether or not the kind is known.
    auto chosen = choose_download(manifest, candidate_platform_keys(c.target, "x86_64", c.installer_kind));
    ASSERT_TRUE(chosen.ok()) << chosen.text();
    const auto& download = (*chosen);
    // The URL is the base, which already ends in a slash, plus the bare file name; the local dist
    // folder must not show up in it.
    EXPECT_EQ(download.url, std::string("https://downloads.example.org/tarnly/0.3.1/") + c.file);

    const std::string bytes = read_file(dir_.path() / "dist" / c.file);
    // Copied into unsigned bytes for the verifier and the recogniser. They are read from dist, so
    // the signature is checked against the very file the script was given.
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    auto signature = minisign::parse_signature(download.signature);
    ASSERT_TRUE(signature.ok()) << signature.text();
    const auto& sig = (*signature);
    EXPECT_TRUE(minisign::verify(*key, sig, data).ok());
    // Read from the signature, not from the manifest's own version field, so this shows that the
    // script put the version under the signature as well.
    EXPECT_EQ(minisign::signed_version(sig), "0.3.1");
    EXPECT_TRUE((recognise_installer(data, c.target)).ok());
  }
}

// The same manifest has to serve one platform and refuse the other, which shows that the Windows
// refusal is not caused by an unreadable manifest.
TEST_F(ReleaseScript, LinuxOnlyReleaseOffersNothingToWindows) {
  ASSERT_EQ(release({"--linux-package", deb().string()}), 0) << read_file(log());
  const auto manifest = (*(parse_manifest(read_file(out() / "latest.json"))));
  EXPECT_TRUE((choose_download(manifest, candidate_platform_keys("linux", "x86_64", {}))).ok());
  EXPECT_TRUE(!(choose_download(manifest, candidate_platform_keys("windows", "x86_64", {}))).ok());
}

TEST_F(ReleaseScript, RefusesWithAClearTextAndWritesNoManifest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool with_key;
    const char* says;
  };
  // "x" is not a file made here. The cases that use it still expect the message about the key, the
  // URL or the version, so those complaints must appear even though the file is missing.
  const Case cases[] = {
      {"no key in the environment", {"--linux-package", "x"}, false, "TARNLY_RELEASE_SECRET_KEY is not set"},
      {"no file", {}, true, "nothing to release"},
      {"missing file", {"--linux-package", "/nonexistent/tarnly.deb"}, true, "/nonexistent/tarnly.deb does not exist"},
      {"plain http",
       {"--linux-package", "x", "--base-url", "http://downloads.example.org/"},
       true,
       "must be an https URL"},
      {"not a version", {"--linux-package", "x", "--version", "v0.3"}, true, "must be a semantic version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from no log, so that text from key generation or an earlier case cannot satisfy the
    // search below.
    fs::remove(log());
    EXPECT_NE(release(c.args, c.with_key), 0);
    EXPECT_NE(read_file(log()).find(c.says), std::string::npos) << read_file(log());
    // The cases share one output folder and none should succeed, so a manifest found here would
    // come from a refused run.
    EXPECT_FALSE(fs::exists(out() / "latest.json"));
  }
}

}  // namespace
}  // namespace tarnly::updater
