// The privileged install helper on real files signed by the real minisign tool, with a
// stand-in for dpkg that records what it was asked to install.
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
  void SetUp() override {
    for (const std::string name : {"release", "other"})
      tool({"minisign", "-G", "-W", "-p", folder() / (name + ".pub"), "-s", folder() / (name + ".key")});
    fs::create_directories(staging);
    // Stands in for dpkg: records its arguments, the folder of the file and the file.
    write_file(dpkg, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".args'\ncp \"$2\" '" +
                         record.string() + ".package'\nstat -c %a \"$(dirname \"$2\")\" > '" + record.string() +
                         ".mode'\n");
    fs::permissions(dpkg, fs::perms::owner_all);
    settings = {.public_key = testing::base64(read_file(folder() / "release.pub")),
                .require_signed_version = true,
                .installed_version = "0.3.0",
                .package_installer = dpkg.string(),
                .staging_parent = staging.string()};
  }

  [[nodiscard]] const fs::path& folder() const { return dir.path(); }

  void tool(const std::vector<std::string>& argv) {
    ASSERT_EQ(run(argv, folder() / "tools.log"), 0) << read_file(folder() / "tools.log");
  }

  // Writes `bytes` as the download and signs it; answers the download's path.
  fs::path signed_download(const std::string& bytes, const std::string& version = "0.3.1",
                           const std::string& key = "release") {
    const auto file = folder() / "tarnly-update.download";
    write_file(file, bytes);
    tool({"minisign", "-S", "-s", folder() / (key + ".key"), "-m", file, "-x", signature, "-t",
          "timestamp:1\tversion:" + version});
    return file;
  }

  Result<Done> install(const fs::path& download) {
    return install_update(download.c_str(), signature.c_str(), settings);
  }

  TempDir dir;
  fs::path staging = dir.path() / "staging";
  fs::path dpkg = dir.path() / "dpkg";
  fs::path record = dir.path() / "record";
  fs::path signature = dir.path() / "tarnly-update.download.minisig";
  InstallUpdateSettings settings;
};

TEST_F(InstallHelper, InstallsItsOwnPrivateCopyOfTheSignedPackage) {
  const auto package = debian_package('a');
  const auto download = signed_download(package);
  const auto installed = install(download);
  ASSERT_TRUE(installed.ok()) << installed.text();

  const std::string args = read_file(record.string() + ".args");
  ASSERT_TRUE(args.starts_with("-i\n" + staging.string() + "/tarnly-install-")) << args;
  EXPECT_EQ(read_file(record.string() + ".package"), package);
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
         const auto file = t.signed_download(debian_package('b'));
         write_file(file, debian_package('c'));
         return file;
       },
       "ignature"},
      {"signed by another key", [](InstallHelper& t) { return t.signed_download(debian_package('d'), "0.3.1", "other"); },
       ""},
      {"the installed version again", [](InstallHelper& t) { return t.signed_download(debian_package('e'), "0.3.0"); },
       "is not newer than this one"},
      {"signed, but not a package",
       [](InstallHelper& t) { return t.signed_download("#!/bin/sh\necho not a package\n"); }, ""},
      {"a link to another file",
       [](InstallHelper& t) {
         const auto file = t.signed_download(debian_package('f'));
         const auto link = t.folder() / "link";
         fs::create_symlink(file, link);
         return link;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record.string() + ".args");
    const auto installed = install(c.prepare(*this));
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.text().find(c.says), std::string::npos) << installed.text();
    EXPECT_FALSE(fs::exists(record.string() + ".args")) << "dpkg was run";
    EXPECT_TRUE(fs::is_empty(staging));
  }
}

TEST_F(InstallHelper, AFailedInstallIsReported) {
  write_file(dpkg, "#!/bin/sh\nexit 2\n");
  const auto installed = install(signed_download(debian_package('g')));
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.text(), dpkg.string() + " answered 2");
  EXPECT_TRUE(fs::is_empty(staging));
}

}  // namespace
}  // namespace tarnly::updater
