// /usr/lib/tarnly/install-update <signed download> <signature file>: run as root by
// pkexec (see install_update.hpp). Exit status 0 when the update was installed.
#include <iostream>

#include "updater/install_update.hpp"
#include "updater_settings.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: install-update <signed download> <signature file>\n";
    return 2;
  }
  namespace config = tarnly::updater::config;
  const auto installed =
      tarnly::updater::install_update(argv[1], argv[2],
                                      {.public_key = std::string(config::updater_public_key),
                                       .require_signed_version = config::updater_require_signed_version,
                                       .installed_version = std::string(config::app_version),
                                       .package_installer = std::string(config::package_installer)});
  if (!installed.ok()) {
    std::cerr << "install-update: the update was not installed: " << installed.text() << '\n';
    return 1;
  }
  return 0;
}
