// Hostile update manifests through the reader, the platform choice, the version order
// and the conversion to what the page receives. Input: the manifest body as the endpoint
// would send it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/manifest.hpp"
#include "updater/page_json.hpp"
#include "updater/semver.hpp"
#include "updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnly::updater;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_manifest(body);
  if (const auto* manifest = parsed.ok() ? &*parsed : nullptr) {
    static const auto running = *SemVer::parse("0.3.0");
    // A parsed version must survive a round trip through its text form.
    if (SemVer::parse(manifest->semver.to_string())->identical(manifest->semver) == false) __builtin_trap();
    (void)(manifest->semver > running);
    (void)choose_download(*manifest, candidate_platform_keys("windows", "x86_64", "nsis"));
    (void)choose_download(*manifest, candidate_platform_keys("linux", "x86_64", std::nullopt));
    // On to the page: the offer carries the whole manifest, converted and printed.
    const Offer offer{.version = manifest->version,
                      .current_version = "0.3.0",
                      .body = manifest->notes,
                      .date = manifest->pub_date,
                      .raw_json = manifest->raw};
    if (offer_json(offer, 1).dump().empty()) __builtin_trap();
  }
  (void)SemVer::parse_tag(body);
  (void)check_rfc3339(body);
  return 0;
}
