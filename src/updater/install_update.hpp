#pragma once

#include <string>

#include "common/result.hpp"

// The privileged half of installing an update on Linux, run as root by the privilege
// prompt (installed as /usr/lib/tarnly/install-update; its polkit action names that path).
// The two files it is given live in a folder the user owns, so nothing about them is
// trusted: both are read once into memory (never through a link), the signature is
// checked against the public key built into the helper, the package is written to a new
// folder only root can enter, and the package tool, by absolute path and with a clean
// environment, installs that copy.
namespace tarnly::updater {

struct InstallUpdateSettings {
  std::string public_key;  // base64 of a minisign public-key file
  bool require_signed_version = true;
  std::string installed_version;  // the signed version must be newer than this
  std::string package_installer;  // apt-get, run as "<it> install … <copy>" (see install_update.cpp)
  std::string staging_parent = "/var/tmp";
};

// Done once the package tool installed the package; otherwise why not.
Result<Done> install_update(const char* download_path, const char* signature_path,
                            const InstallUpdateSettings& settings);

}  // namespace tarnly::updater
