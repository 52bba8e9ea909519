// The privileged install helper on real files signed by the real minisign tool, with a
// stand-in for apt-get that records what it was asked to install.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "updater/install_update.hpp"

namespace tarnly::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run;
using testing::TempDir;
using testing::write_file;

std::string debian_package(char fill) {
  return "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n" + std::string(4096, fill);
}

class InstallHelper : public ::testing::Test {
 public:
  // -W makes keys without a password, so that signing later needs no prompt. The "other" key signs
  // correctly but is absent from the settings.
  void SetUp() override {
    for (const std::string name : {"release", "other"})
      tool({"minisign", "-G", "-W", "-p", folder() / (name + ".pub"), "-s", folder() / (name + ".key")});
    // The folder has to exist from the start: fs::is_empty throws on a missing path, and the tests
    // use it to see that no private copy remains.
    fs::create_directories(staging);
    // Stands in for apt-get: records its arguments and environment, the folder of the
    // file (its last argument) and the file.
    write_file(apt, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".args'\nenv > '" + record.string() +
                        ".env'\nfor last; do :; done\ncp \"$last\" '" + record.string() +
                        ".package'\nstat -c %a \"$(dirname \"$last\")\" > '" + record.string() + ".mode'\n");
    // The helper has to execute this script, which needs the execute bit.
    fs::permissions(apt, fs::perms::owner_all);
    // The key is passed as base64 of the whole .pub file, not just its key line. With 0.3.0
    // installed, the default signed version 0.3.1 counts as newer.
    settings = {.public_key = testing::base64(read_file(folder() / "release.pub")),
                .require_signed_version = true,
                .installed_version = "0.3.0",
                .package_installer = apt.string(),
                .staging_parent = staging.string()};
  }

  [[nodiscard]] const fs::path& folder() const { return dir.path(); }

  // Returns void because ASSERT_EQ needs that. A failure returns from here only, so the caller
  // carries on with the test already marked as failed.
  void tool(const std::vector<std::string>& argv) {
    ASSERT_EQ(run(argv, folder() / "tools.log"), 0) << read_file(folder() / "tools.log");
  }

  // Writes `bytes` as the download and signs it; answers the download's path.
  fs::path signed_download(const std::string& bytes, const std::string& version = "0.3.1",
                           const std::string& key = "release") {
    // The download and its signature have fixed names, so a second call replaces both.
    const auto file = folder() / "tarnly-update.download";
    write_file(file, bytes);
    // -t sets the trusted comment, which minisign signs along with the file; the version travels
    // there, after a tab, and cannot be changed without breaking the signature.
    tool({"minisign", "-S", "-s", folder() / (key + ".key"), "-m", file, "-x", signature, "-t",
          "timestamp:1\tversion:" + version});
    return file;
  }

  Result<Done> install(const fs::path& download) {
    return install_update(download.c_str(), signature.c_str(), settings);
  }

  // Must stay the first member: the paths below are initialised from it, and members are
  // initialised in the order of declaration.
  TempDir dir;
  fs::path staging = dir.path() / "staging";
  fs::path apt = dir.path() / "apt-get";
  fs::path record = dir.path() / "record";
  fs::path signature = dir.path() / "tarnly-update.download.minisig";
  InstallUpdateSettings settings;
};

TEST_F(InstallHelper, InstallsItsOwnPrivateCopyOfTheSignedPackage) {
  const auto package = debian_package('a');
  const auto download = signed_download(package);
  const auto installed = install(download);
  ASSERT_TRUE(installed.ok()) << installed.text();

  // Installed with apt, so that what a new release depends on comes with it, without a
  // question (no terminal under the prompt) and without removing any other package.
  const std::string args = read_file(record.string() + ".args");
  // The checks look at the start and the end of the arguments because the folder name continues
  // after "tarnly-install-" with a part the test does not know. The staging path in between shows
  // that apt was given the copy, not the download.
  ASSERT_TRUE(
      args.starts_with("install\n--yes\n--no-remove\n-o\nAPT::Sandbox::User=root\n-o\n"
                       "Dpkg::Options::=--force-confdef\n-o\nDpkg::Options::=--force-confold\n" +
                       staging.string() + "/tarnly-install-"))
      << args;
  EXPECT_TRUE(args.ends_with("/tarnly-update.deb\n")) << args;
  EXPECT_NE(read_file(record.string() + ".env").find("DEBIAN_FRONTEND=noninteractive\n"), std::string::npos);
  EXPECT_EQ(read_file(record.string() + ".package"), package);
  // Mode 700 shuts other users out of the folder that holds the copy while apt reads it.
  EXPECT_EQ(read_file(record.string() + ".mode"), "700\n");
  EXPECT_TRUE(fs::is_empty(staging)) << "the private copy was left behind";
}

TEST_F(InstallHelper, RefusesWhatItCannotTrustAndInstallsNothing) {
  struct Case {
    std::string name;
    std::function<fs::path(InstallHelper&)> prepare;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"changed after signing",
       [](InstallHelper& t) {
         // Signed first and overwritten afterwards, so the signature belongs to the 'b' bytes
         // while the file holds 'c'. The expected text leaves out its first letter to match either
         // capitalisation.
         const auto file = t.signed_download(debian_package('b'));
         write_file(file, debian_package('c'));
         return file;
       },
       "ignature"},
      {"signed by another key",
       [](InstallHelper& t) { return t.signed_download(debian_package('d'), "0.3.1", "other"); }, ""},
      {"the installed version again", [](InstallHelper& t) { return t.signed_download(debian_package('e'), "0.3.0"); },
       "is not newer than this one"},
      {"signed, but not a package",
       [](InstallHelper& t) { return t.signed_download("#!/bin/sh\necho not a package\n"); }, ""},
      {"a link to another file",
       [](InstallHelper& t) {
         // The target is a properly signed, newer package, which leaves the link itself as the
         // reason to refuse.
         const auto file = t.signed_download(debian_package('f'));
         const auto link = t.folder() / "link";
         fs::create_symlink(file, link);
         return link;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record, so that arguments left by one case cannot be taken for a run in the next;
    // removing a missing file is not an error.
    fs::remove(record.string() + ".args");
    const auto installed = install(c.prepare(*this));
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.text().find(c.says), std::string::npos) << installed.text();
    EXPECT_FALSE(fs::exists(record.string() + ".args")) << "apt-get was run";
    EXPECT_TRUE(fs::is_empty(staging));
  }
}

// The message is built from the installer's path and its exit status, here 100, and the private
// copy has to go after a failure too.
TEST_F(InstallHelper, AFailedInstallIsReported) {
  write_file(apt, "#!/bin/sh\nexit 100\n");
  const auto installed = install(signed_download(debian_package('g')));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.text(), apt.string() + " answered 100");
  EXPECT_TRUE(fs::is_empty(staging));
}

// The real apt-get with a release that depends on a package no archive has: apt refuses
// before it changes anything, and the helper says so as it does for any failure.
TEST_F(InstallHelper, ARealAptRefusesAReleaseWhoseDependencyCannotBeHad) {
  const fs::path tree = folder() / "package";
  fs::create_directories(tree / "DEBIAN");
  write_file(tree / "DEBIAN" / "control",
             "Package: tarnly-install-helper-probe\nVersion: 0.3.1\nArchitecture: all\n"
             "Maintainer: Tests <tests@invalid>\nDepends: tarnly-install-helper-missing-dependency\n"
             "Description: a package the install helper's test never gets installed\n");
  const fs::path deb = folder() / "probe.deb";
  // --root-owner-group records root as the owner of the packaged files, so the build does not need
  // to run as root.
  tool({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
  settings.package_installer = "/usr/bin/apt-get";
  const auto installed = install(signed_download(read_file(deb)));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.text(), "/usr/bin/apt-get answered 100");
  // dpkg-query fails for a package dpkg does not know. One left unpacked or half-configured would
  // be known and give 0.
  EXPECT_NE(run({"dpkg-query", "--status", "tarnly-install-helper-probe"}, folder() / "query.log"), 0)
      << "the release was left half-installed";
  EXPECT_TRUE(fs::is_empty(staging));
}

}  // namespace
}  // namespace tarnly::updater
