// The updater's pure pieces: versions, the manifest reader, the platform choice,
// installer recognition and the install command lines (Linux and Windows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "updater/failure_texts.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/page_json.hpp"
#include "updater/semver.hpp"
#include "updater/updater.hpp"
#include "zip_builder.hpp"

namespace tarnly::updater {
namespace {

using testing::make_zip;
using testing::ZipEntry;

// Copies the characters one for one into bytes, so text with high values such as \xD0 arrives
// unchanged. The view carries its own length: a std::string holding zero bytes is copied whole,
// while a literal passed directly ends at its first zero.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// ---- semantic versions ----

struct OrderCase {
  std::string lower;
  std::string higher;
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

// Both directions are checked because < and > could disagree if they were defined apart. The
// ASSERT has to come first: a text that does not parse leaves nothing to dereference.
TEST_P(VersionOrder, LowerRanksBelowHigher) {
  const auto lower = SemVer::parse(GetParam().lower);
  const auto higher = SemVer::parse(GetParam().higher);
  ASSERT_TRUE(lower && higher);
  EXPECT_LT(*lower, *higher);
  EXPECT_GT(*higher, *lower);
}

// Each pair isolates one precedence rule. Numbers compare as numbers, so beta.2 ranks below
// beta.11 and 2.9.99 below 10.0.0, although text order would say the opposite. A pre-release ranks
// below its own release but above the release before it: 0.3.0 < 0.3.1-beta. A numeric identifier
// ranks below a word (alpha.1 < alpha.beta), and a longer list of identifiers above its own prefix
// (alpha < alpha.1).
INSTANTIATE_TEST_SUITE_P(Precedence, VersionOrder,
                         ::testing::Values(OrderCase{"0.3.0", "0.3.1"}, OrderCase{"0.3.9", "0.4.0"},
                                           OrderCase{"0.9.0", "1.0.0"}, OrderCase{"0.3.0-beta", "0.3.0"},
                                           OrderCase{"0.3.0", "0.3.1-beta"}, OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"},
                                           OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                           OrderCase{"1.0.0-alpha.beta", "1.0.0-beta"},
                                           OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"},
                                           OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"}, OrderCase{"1.0.0-rc.1", "1.0.0"},
                                           OrderCase{"1.0.0-9", "1.0.0-10"}, OrderCase{"2.9.99", "10.0.0"}));

// Two notions of sameness are kept apart: == follows precedence and ignores what stands after the
// plus sign, while identical() also compares it. Code that must tell two builds of one version
// apart has to use identical(). Printing keeps the metadata.
TEST(SemVer, BuildMetadataTakesNoPartInPrecedence) {
  const auto plain = SemVer::parse("0.3.0");
  const auto built = SemVer::parse("0.3.0+build.7");
  ASSERT_TRUE(plain && built);
  EXPECT_EQ(*plain, *built);
  EXPECT_FALSE(plain->identical(*built));
  EXPECT_EQ(built->to_string(), "0.3.0+build.7");
}

// parse_tag drops every leading v, so vv0.3.1-rc.1 reads as 0.3.1-rc.1, and then applies the
// ordinary grammar.
TEST(SemVer, ReadsTagsWithLeadingV) {
  EXPECT_EQ(SemVer::parse_tag("v0.3.1")->to_string(), "0.3.1");
  EXPECT_EQ(SemVer::parse_tag("vv0.3.1-rc.1")->to_string(), "0.3.1-rc.1");
  // The strict parser does not share that leniency. A caller that takes tag names has to choose
  // parse_tag itself.
  EXPECT_FALSE(SemVer::parse("v0.3.1"));
}

class BadVersion : public ::testing::TestWithParam<std::string> {};
TEST_P(BadVersion, IsRefused) { EXPECT_FALSE(SemVer::parse(GetParam())) << GetParam(); }
// Near misses of the grammar: a missing or extra number, leading zeros in the core or in a numeric
// pre-release identifier (0.3.0-01), empty identifiers, characters outside ASCII letters, digits
// and hyphens, and surrounding spaces, which are not trimmed. The twenty nines exceed the largest
// unsigned 64-bit value, 18446744073709551615, and must be refused rather than wrap round to a
// small version.
INSTANTIATE_TEST_SUITE_P(Refused, BadVersion,
                         ::testing::Values("", "0", "0.3", "0.3.", "0.3.0.1", "00.3.0", "0.03.0", "0.3.0-", "0.3.0-01",
                                           "0.3.0-a..b", "0.3.0+", "0.3.0+a_b", "a.b.c", " 0.3.0", "0.3.0 ", "-1.0.0",
                                           "99999999999999999999.0.0", "0.3.0-é"));

// ---- manifest ----

TEST(Manifest, ReadsTheFlatForm) {
  const auto parsed = parse_manifest(
      R"({"version":"v0.3.1","notes":"Fixes","pub_date":"2026-12-01T08:30:00Z","url":"https://x/a","signature":"c2ln","extra":1})");
  const auto& manifest = (*parsed);
  EXPECT_EQ(manifest.version, "0.3.1");
  EXPECT_EQ(manifest.notes, "Fixes");
  EXPECT_EQ(manifest.pub_date, "2026-12-01T08:30:00Z");
  // The result is copied out of a temporary, so it stays valid after the full expression; a plain
  // reference into that temporary would dangle.
  const auto download = (*(choose_download(manifest, {"linux-x86_64"})));
  EXPECT_EQ(download.url, "https://x/a");
  EXPECT_EQ(download.signature, "c2ln");
}

TEST(Manifest, NameStandsInForVersion) { EXPECT_EQ((*(parse_manifest(R"({"name":"0.4.0"})"))).version, "0.4.0"); }

struct ManifestFailure {
  std::string body;
  std::string text;  // the whole failure text, or its start when it ends with "…"
};

class RefusedManifest : public ::testing::TestWithParam<ManifestFailure> {};

// A text ending in the ellipsis is compared as a prefix, so the part of a JSON library message
// after the error position is left open and may change with the library. Every other text must
// match exactly, because it is the project's own wording.
TEST_P(RefusedManifest, FailsWithItsText) {
  const auto parsed = parse_manifest(GetParam().body);
  ASSERT_TRUE(!parsed.ok());
  const auto& message = parsed.text();
  std::string expected = GetParam().text;
  if (expected.ends_with("…")) {
    // The ellipsis takes several bytes in UTF-8, so its length is measured from the string; taking
    // off one byte would leave a broken character that no message starts with.
    expected.resize(expected.size() - std::string("…").size());
    EXPECT_TRUE(message.starts_with(expected)) << message;
  } else {
    EXPECT_EQ(message, expected);
  }
}

// The rows go from broken JSON through wrong shapes to wrong values, and each failure names the
// field at fault. 2026 is not a leap year, so 29 February fails at position 8, where the day
// starts in 2026-02-29. In the first nesting row the outer object is level 1 and the 64 arrays
// bring it to 65, one past the limit. The row of 50,000 opening braces is not valid JSON either,
// yet it gets the nesting text, which shows that depth is judged before syntax.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedManifest,
    ::testing::Values(
        ManifestFailure{"{not json", "[json.exception.parse_error.101] parse error at line 1, column 3…"},
        ManifestFailure{"", "[json.exception.parse_error.101] parse error at line 1, column 1…"},
        ManifestFailure{"[1,2]", "the updater response is not a JSON object"},
        ManifestFailure{"{}", "the `version` field was not set on the updater response"},
        ManifestFailure{R"({"version":3})", "invalid type for `version` in the updater response: expected a string"},
        ManifestFailure{R"({"version":"three"})", "invalid value for `version`: `three` is not a semantic version"},
        ManifestFailure{R"({"version":"0.3.1","notes":7})",
                        "invalid type for `notes` in the updater response: expected a string"},
        ManifestFailure{R"({"version":"0.3.1","pub_date":"yesterday"})",
                        "invalid value for `pub_date`: expected a four-digit year at position 0"},
        ManifestFailure{R"({"version":"0.3.1","pub_date":"2026-02-29T00:00:00Z"})",
                        "invalid value for `pub_date`: invalid day at position 8"},
        ManifestFailure{R"({"version":"0.3.1","platforms":[]})",
                        "invalid type for `platforms` in the updater response: expected an object"},
        // Nesting: 65 levels anywhere is refused before parsing; 50,000 in 100 KB once took the stack.
        ManifestFailure{R"({"version":"0.3.1","x":)" + std::string(64, '[') + std::string(64, ']') + "}",
                        "The update manifest nests arrays and objects deeper than the limit of 64 levels"},
        ManifestFailure{std::string(50000, '[') + std::string(50000, ']'),
                        "The update manifest nests arrays and objects deeper than the limit of 64 levels"},
        ManifestFailure{std::string(50000, '{'),
                        "The update manifest nests arrays and objects deeper than the limit of 64 levels"}));

// {"a":{"a":…1…}} with `levels` objects.
std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

// The accepting side of the depth limit: the outer object plus 63 arrays makes exactly 64.
// Brackets inside strings must not count, hence the 500 in the notes. The third body has an
// escaped backslash followed by an escaped quote: a scan that took that quote for the end of the
// string would count the four brackets after it as well and reach 1 + 4 + 63 = 68, over the limit.
TEST(Manifest, NestingUpToTheLimitIsRead) {
  struct Case {
    std::string body;
    std::string why;
  };
  const Case cases[] = {
      {R"({"version":"0.3.1","x":)" + std::string(63, '[') + std::string(63, ']') + "}", "64 levels"},
      {R"({"version":"0.3.1","notes":")" + std::string(500, '[') + R"("})", "brackets inside a string"},
      {R"({"version":"0.3.1","notes":"\\\"[[[[","x":)" + nested_objects(63) + "}",
       "escaped quotes and backslashes in a string"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_manifest(c.body);
    // GoogleTest evaluates the streamed operands only when the assertion fails, so text() is not
    // asked of a successful result.
    ASSERT_TRUE(parsed.ok()) << c.why << ": " << parsed.text();
    // The page's form of the offer holds the whole manifest: it must convert and print.
    const Offer offer{.version = "0.3.1", .current_version = "0.3.0", .raw_json = (*parsed).raw};
    EXPECT_FALSE(offer_json(offer, 1).dump().empty()) << c.why;
  }
}

// Pairs a date text with whether it is to be accepted.
class Rfc3339 : public ::testing::TestWithParam<std::pair<std::string, bool>> {};
TEST_P(Rfc3339, AcceptsOnlyDateTimes) {
  EXPECT_EQ(check_rfc3339(GetParam().first).ok(), GetParam().second) << GetParam().first;
}
// Accepted: T and Z in either case, a space in place of T, fractions of a second, a second of 60
// for leap seconds, and 29 February in the leap year 2024. Refused: a date alone, a time without
// an offset, month 13, hour 24, a point with no digits after it, an offset without its colon,
// trailing text, and 29 February 2023.
INSTANTIATE_TEST_SUITE_P(
    Dates, Rfc3339,
    ::testing::Values(std::pair{"2026-12-01T08:30:00Z", true}, std::pair{"2026-12-01t08:30:00.123z", true},
                      std::pair{"2024-02-29T23:59:60+05:30", true}, std::pair{"2026-12-01 08:30:00-01:00", true},
                      std::pair{"2026-12-01", false}, std::pair{"2026-12-01T08:30:00", false},
                      std::pair{"2026-13-01T08:30:00Z", false}, std::pair{"2026-12-01T24:00:00Z", false},
                      std::pair{"2026-12-01T08:30:00.Z", false}, std::pair{"2026-12-01T08:30:00+0100", false},
                      std::pair{"2026-12-01T08:30:00Zjunk", false}, std::pair{"2023-02-29T00:00:00Z", false}));

// ---- choosing the download ----

TEST(ChooseDownload, CandidatesPutTheInstallerKindFirst) {
  EXPECT_EQ(candidate_platform_keys("windows", "x86_64", std::nullopt), std::vector<std::string>{"windows-x86_64"});
  EXPECT_EQ(candidate_platform_keys("windows", "x86_64", "nsis"),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
}

// The manifest offers both forms, and the platform entry is taken whole: its url comes with its
// own signature and is not mixed with the flat fields.
TEST(ChooseDownload, PlatformsWinOverTheFlatForm) {
  const auto manifest = (*(parse_manifest(
      R"({"version":"0.3.1","url":"https://flat","signature":"flat",
          "platforms":{"linux-x86_64":{"url":"https://entry","signature":"entry"}}})")));
  EXPECT_EQ((*(choose_download(manifest, {"linux-x86_64"}))).url, "https://entry");
}

// The order of the candidates decides, not the order in the manifest, where the plain key stands
// first. With msi asked for, the msi entry wins; no nsis entry exists, so that search falls
// through to windows-x86_64.
TEST(ChooseDownload, FirstPresentCandidateWins) {
  const auto manifest = (*(parse_manifest(
      R"({"version":"0.3.1","platforms":{"windows-x86_64":{"url":"https://plain","signature":"a"},
                                         "windows-x86_64-msi":{"url":"https://msi","signature":"b"}}})")));
  EXPECT_EQ((*(choose_download(manifest, {"windows-x86_64-msi", "windows-x86_64"}))).url, "https://msi");
  EXPECT_EQ((*(choose_download(manifest, {"windows-x86_64-nsis", "windows-x86_64"}))).url, "https://plain");
}

// A manifest that parses but yields no download for these candidates, with the full failure text.
struct ChoiceFailure {
  std::string body;
  std::vector<std::string> candidates;
  std::string text;
};
class RefusedChoice : public ::testing::TestWithParam<ChoiceFailure> {};
TEST_P(RefusedChoice, FailsWithItsText) {
  const auto manifest = (*(parse_manifest(GetParam().body)));
  const auto chosen = choose_download(manifest, GetParam().candidates);
  ASSERT_TRUE(!chosen.ok());
  EXPECT_EQ(chosen.text(), GetParam().text);
}
// Without a platforms object the flat fields are examined, url before signature. Once the object
// is present, even empty, a miss is reported as a missing platform, and the text lists the
// candidates in the order they were tried. The search does not widen by itself: an entry for
// windows-x86_64-nsis is no match for plain windows-x86_64. An entry that is found but lacks its
// url fails with the same text as the flat form.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedChoice,
    ::testing::Values(
        ChoiceFailure{R"({"version":"0.3.1"})", {"linux-x86_64"}, std::string(texts::url_not_set)},
        ChoiceFailure{
            R"({"version":"0.3.1","url":"https://a"})", {"linux-x86_64"}, std::string(texts::signature_not_set)},
        ChoiceFailure{R"({"version":"0.3.1","platforms":{"windows-x86_64-nsis":{"url":"u","signature":"s"}}})",
                      {"windows-x86_64"},
                      "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` "
                      "object"},
        ChoiceFailure{R"({"version":"0.3.1","platforms":{}})",
                      {"windows-x86_64-msi", "windows-x86_64"},
                      "None of the fallback platforms `[\"windows-x86_64-msi\", \"windows-x86_64\"]` were found in "
                      "the response `platforms` object"},
        ChoiceFailure{R"({"version":"0.3.1","platforms":{"linux-x86_64":{"signature":"s"}}})",
                      {"linux-x86_64"},
                      std::string(texts::url_not_set)}));

// ---- the endpoint template ----

TEST(EndpointUrl, ReplacesPlainAndPercentEncodedPlaceholders) {
  Settings settings{.current_version = "0.3.0", .target = "windows", .arch = "x86_64"};
  EXPECT_EQ(endpoint_url("https://h/api/update/{{target}}/{{arch}}/{{current_version}}", settings),
            "https://h/api/update/windows/x86_64/0.3.0");
  // No installer kind is set yet, so bundle_type is filled with the word "unknown" rather than
  // left empty.
  EXPECT_EQ(endpoint_url("https://h/api/update/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D?k="
                         "{{bundle_type}}",
                         settings),
            "https://h/api/update/windows/x86_64/0.3.0?k=unknown");
  // Inserted values are percent-encoded: the space becomes %20 and the slash %2F, so a value stays
  // within its one path segment and cannot add another.
  settings.current_version = "0.3.0-rc 1/x";
  settings.installer_kind = "msi";
  EXPECT_EQ(endpoint_url("https://h/{{current_version}}/{{bundle_type}}", settings), "https://h/0.3.0-rc%201%2Fx/msi");
}

// These literals tie the test to a Linux x86_64 build of version 0.3.0. A version bump has to
// change them here and in the user agent below.
TEST(BuiltInSettings, NameThisBuild) {
  const auto settings = built_in_settings();
  EXPECT_EQ(settings.current_version, "0.3.0");
  EXPECT_EQ(settings.target, "linux");
  EXPECT_EQ(settings.arch, "x86_64");
  EXPECT_TRUE(settings.require_signed_version);
  EXPECT_FALSE(settings.installer_kind);
  // The default build has no update server; a release or test build sets both settings
  // (configure refuses one without the other).
  if (settings.endpoints.empty()) {
    EXPECT_TRUE(settings.public_key.empty());
    EXPECT_FALSE(has_update_server(settings));
    // The answer is the missing-server text and not a time-out, even with a limit of 1 ms.
    EXPECT_EQ((check(settings, std::chrono::milliseconds(1))).text(), texts::no_update_server);
  } else {
    ASSERT_EQ(settings.endpoints.size(), 1u);
    EXPECT_TRUE(settings.endpoints[0].starts_with("https://"));
    EXPECT_TRUE((minisign::parse_public_key(settings.public_key)).ok());
    EXPECT_TRUE(has_update_server(settings));
  }
  EXPECT_EQ(user_agent(settings), "tarnly-updater/0.3.0");
  // The limits are 1 MiB (1,048,576 bytes) for the manifest and 256 MiB (268,435,456 bytes) for
  // the download.
  EXPECT_EQ(settings.max_manifest_bytes, 1024u * 1024u);
  EXPECT_EQ(settings.max_download_bytes, 256u * 1024u * 1024u);
}

// ---- installers ----

struct RecogniseCase {
  std::string name;
  std::vector<std::uint8_t> file;
  std::string target;
  std::optional<InstallerKind> kind;  // nullopt: refused with `text`
  // With a kind, the exact installer bytes expected, which for a zip are those of the entry inside
  // it; without one, the failure text.
  std::string content_or_text;
};

class Recognise : public ::testing::TestWithParam<RecogniseCase> {};

// The target takes part in the decision as well as the bytes: the same file can be an installer
// for one system and refused for the other.
TEST_P(Recognise, ByFirstBytes) {
  const auto& c = GetParam();
  const auto result = recognise_installer(c.file, c.target);
  if (c.kind) {
    ASSERT_TRUE(result.ok()) << result.text();
    const auto& installer = (*result);
    EXPECT_EQ(installer.kind, *c.kind);
    // Comparing the whole content shows that recognition hands on the installer complete and, for
    // an archive, already unpacked.
    EXPECT_EQ(std::string(installer.bytes.begin(), installer.bytes.end()), c.content_or_text);
  } else {
    ASSERT_TRUE(!result.ok());
    EXPECT_EQ(result.text(), c.content_or_text);
  }
}

// A minimal ar archive, the container of Debian packages: the magic line, then one 60-byte member
// header padded with spaces to fixed columns. The 4 in it is the size of the content "2.0\n", so
// changing the spacing or the content would break the header.
const std::string deb = std::string("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n");
const std::string exe = "MZ\x90\x00 setup";
const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " package";
const std::string invalid(texts::invalid_binary_format);

// A package is refused on Windows and an executable on Linux, with the same text as unknown or
// empty content. In zips the entry is found by its extension, regardless of case (.EXE) and of a
// folder in front. A readable archive with no installer gets a text of its own, while bytes that
// merely begin like a zip count as an invalid format.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Recognise,
    ::testing::Values(
        RecogniseCase{"deb", bytes_of(deb), "linux", InstallerKind::debian_package, deb},
        RecogniseCase{"exe_on_linux", bytes_of(exe), "linux", std::nullopt, invalid},
        RecogniseCase{"deb_on_windows", bytes_of(deb), "windows", std::nullopt, invalid},
        RecogniseCase{"exe", bytes_of(exe), "windows", InstallerKind::executable, exe},
        RecogniseCase{"msi", bytes_of(msi), "windows", InstallerKind::msi, msi},
        RecogniseCase{"text", bytes_of("#!/bin/sh\n"), "windows", std::nullopt, invalid},
        RecogniseCase{"empty", {}, "linux", std::nullopt, invalid},
        RecogniseCase{"zip_deflated_exe", make_zip({{"README.txt", "read me"}, {"Tarnly_0.3.1_x64-setup.EXE", exe}}),
                      "windows", InstallerKind::executable, exe},
        RecogniseCase{"zip_stored_msi", make_zip({{"dir/Tarnly.msi", msi, false}}), "windows", InstallerKind::msi, msi},
        RecogniseCase{"zip_without_installer", make_zip({{"notes.txt", "nothing"}}), "windows", std::nullopt,
                      std::string(texts::binary_not_in_archive)},
        RecogniseCase{"zip_truncated", bytes_of("PK\x03\x04 then nothing"), "windows", std::nullopt, invalid}),
    [](const auto& test) { return test.param.name; });

// The privilege program is what gets started; the helper is its first argument, followed by the
// signed file and then its signature, in that order. The relaunch path is carried in the command
// but is not passed to the helper.
TEST(InstallCommand, LinuxRunsTheInstallHelperByAbsolutePathBehindThePrompt) {
  const auto command = debian_install_command({.privilege_program = "/usr/bin/pkexec",
                                               .helper = "/usr/lib/tarnly/install-update",
                                               .signed_file = "/tmp/tarnly-update-a1/tarnly-update.download",
                                               .signature_file = "/tmp/tarnly-update-a1/tarnly-update.download.minisig",
                                               .relaunch = "/usr/bin/tarnly"});
  EXPECT_EQ(command.program, "/usr/bin/pkexec");
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"/usr/lib/tarnly/install-update", "/tmp/tarnly-update-a1/tarnly-update.download",
                                      "/tmp/tarnly-update-a1/tarnly-update.download.minisig"}));
  EXPECT_EQ(command.installer_path, "/tmp/tarnly-update-a1/tarnly-update.download");
  EXPECT_EQ(command.signature_path, "/tmp/tarnly-update-a1/tarnly-update.download.minisig");
  EXPECT_EQ(command.relaunch, "/usr/bin/tarnly");
}

struct WindowsCommandCase {
  std::string name;
  InstallerKind kind;
  std::string path;
  // Absent when the system folder is not known, which changes the program chosen for an msi.
  std::optional<std::string> system_root;
  std::string program;
  std::string parameters;
};

class WindowsCommand : public ::testing::TestWithParam<WindowsCommandCase> {};

TEST_P(WindowsCommand, PassiveInstall) {
  const auto& c = GetParam();
  const auto command = windows_install_command(c.kind, c.path, c.system_root);
  EXPECT_EQ(command.program, c.program);
  EXPECT_EQ(command.parameters, c.parameters);
  EXPECT_EQ(command.installer_path, c.path);
}

// An executable installer is started directly with its switches. An msi is handed to msiexec,
// taken from System32 under the system root if that is known and by bare name if not. The msi path
// is quoted because it may hold spaces, as in "A B". The raw strings keep their backslashes, so \t
// in these paths is a folder named t and not a tab.
INSTANTIATE_TEST_SUITE_P(
    Lines, WindowsCommand,
    ::testing::Values(WindowsCommandCase{"exe", InstallerKind::executable, R"(C:\Temp\tarnly-update-1\setup.exe)",
                                         R"(C:\Windows)", R"(C:\Temp\tarnly-update-1\setup.exe)", "/P /UPDATE"},
                      WindowsCommandCase{"msi", InstallerKind::msi, R"(C:\Users\A B\Temp\t\tarnly-update.msi)",
                                         R"(C:\Windows)", R"(C:\Windows\System32\msiexec.exe)",
                                         R"(/i "C:\Users\A B\Temp\t\tarnly-update.msi" /passive /promptrestart)"},
                      WindowsCommandCase{"msi_without_systemroot", InstallerKind::msi, R"(C:\t\u.msi)", std::nullopt,
                                         "msiexec.exe", R"(/i "C:\t\u.msi" /passive /promptrestart)"}),
    [](const auto& test) { return test.param.name; });

// ---- minisign texts ----

std::string key_file(std::string_view algorithm, std::size_t key_bytes = 40) {
  return "untrusted comment: minisign public key\n" +
         testing::base64(std::string(algorithm) + std::string(key_bytes, 'k')) + "\n";
}

// Builds the four-line text of a minisign signature. The 72 filler bytes stand for an 8-byte key
// id and a 64-byte signature, and the last line holds the 64-byte global signature. The contents
// are not genuine, so these texts serve for parsing and would not verify.
std::string signature_file(std::string_view algorithm, const std::string& trusted_comment,
                           std::size_t signature_bytes = 72) {
  return "untrusted comment: signature\n" +
         testing::base64(std::string(algorithm) + std::string(signature_bytes, 's')) +
         "\ntrusted comment: " + trusted_comment + "\n" + testing::base64(std::string(64, 'g')) + "\n";
}

// Serves both the key and the signature tests; base64_text is the whole minisign text encoded once
// more, as the settings and the manifest carry it.
struct MinisignCase {
  std::string name;
  std::string base64_text;
  std::string text;  // empty: parses
};

class PublicKeyText : public ::testing::TestWithParam<MinisignCase> {};
TEST_P(PublicKeyText, ParsesOrNamesTheFault) {
  const auto parsed = minisign::parse_public_key(GetParam().base64_text);
  if (GetParam().text.empty()) {
    EXPECT_TRUE(parsed.ok());
  } else {
    ASSERT_TRUE(!parsed.ok());
    EXPECT_EQ(parsed.text(), GetParam().text);
  }
}
const std::string invalid_encoding(texts::invalid_minisign_encoding);
// There are two layers of base64: the outer one wraps the file, the inner one its key line.
// Leaving out the comment line is refused even though the key line itself is sound, and CRLF line
// ends are accepted. With 39 filler bytes the key decodes to 41 bytes instead of 42. A key must be
// marked "Ed"; "ED" is a mark for signatures and gets the algorithm text.
INSTANTIATE_TEST_SUITE_P(
    Keys, PublicKeyText,
    ::testing::Values(
        MinisignCase{"good", testing::base64(key_file("Ed")), ""},
        MinisignCase{
            "crlf", testing::base64("untrusted comment: k\r\n" + testing::base64("Ed" + std::string(40, 'k')) + "\r\n"),
            ""},
        MinisignCase{"not_base64", "not base64!", invalid_encoding},
        MinisignCase{"key_line_only", testing::base64(testing::base64("Ed" + std::string(40, 'k'))), invalid_encoding},
        MinisignCase{"short_key", testing::base64(key_file("Ed", 39)), invalid_encoding},
        MinisignCase{"other_algorithm", testing::base64(key_file("ED")), std::string(texts::unexpected_algorithm)}),
    [](const auto& test) { return test.param.name; });

class SignatureText : public ::testing::TestWithParam<MinisignCase> {};
TEST_P(SignatureText, ParsesOrNamesTheFault) {
  const auto parsed = minisign::parse_signature(GetParam().base64_text);
  if (GetParam().text.empty()) {
    EXPECT_TRUE(parsed.ok());
  } else {
    ASSERT_TRUE(!parsed.ok());
    EXPECT_EQ(parsed.text(), GetParam().text);
  }
}
// Signatures may be marked "ED" (prehashed) or "Ed" (legacy). A failure of the outer base64 has
// its own text here, unlike for keys, and a signature file passed without that outer layer ends
// there too. Faults inside the decoded text, such as a missing fourth line, 73 bytes instead of 74
// or a wrong comment prefix, share the encoding text.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureText,
    ::testing::Values(
        MinisignCase{"prehashed", testing::base64(signature_file("ED", "version:0.3.1")), ""},
        MinisignCase{"legacy", testing::base64(signature_file("Ed", "version:0.3.1")), ""},
        MinisignCase{"not_base64", "c2ln!", std::string(texts::signature_not_base64)},
        MinisignCase{"raw_signature_file", signature_file("ED", "x"), std::string(texts::signature_not_base64)},
        MinisignCase{"three_lines", testing::base64("untrusted comment: a\nb\ntrusted comment: c\n"), invalid_encoding},
        MinisignCase{"short_signature", testing::base64(signature_file("ED", "v", 71)), invalid_encoding},
        MinisignCase{"no_trusted_comment_prefix",
                     testing::base64("untrusted comment: s\n" + testing::base64("ED" + std::string(72, 's')) +
                                     "\ncomment: v\n" + testing::base64(std::string(64, 'g')) + "\n"),
                     invalid_encoding},
        MinisignCase{"unknown_algorithm", testing::base64(signature_file("Xd", "v")),
                     std::string(texts::unexpected_algorithm)}),
    [](const auto& test) { return test.param.name; });

class SignedVersion : public ::testing::TestWithParam<std::pair<std::string, std::optional<std::string>>> {};
// Only the trusted comment is filled in: signed_version reads that text and checks no signature,
// so verification is a separate step.
TEST_P(SignedVersion, ComesFromItsOwnField) {
  minisign::Signature signature;
  signature.trusted_comment = GetParam().first;
  EXPECT_EQ(minisign::signed_version(signature), GetParam().second) << GetParam().first;
}
// Fields are separated by tabs, and the version must start a field of its own. A space does not
// separate, so "timestamp:1 version:0.3.1" is one timestamp field, and "file:version:0.3.1" is a
// file field. Spaces round the value are trimmed, but a leading v is kept, so a comparison has to
// allow for it.
INSTANTIATE_TEST_SUITE_P(
    Fields, SignedVersion,
    ::testing::Values(std::pair{std::string("timestamp:1\tfile:a.deb\tversion:0.3.1"),
                                std::optional<std::string>("0.3.1")},
                      std::pair{std::string("version:v0.3.1\tfile:a"), std::optional<std::string>("v0.3.1")},
                      std::pair{std::string("version: 0.3.1 "), std::optional<std::string>("0.3.1")},
                      std::pair{std::string("timestamp:1\tfile:a.deb"), std::optional<std::string>()},
                      std::pair{std::string("timestamp:1 version:0.3.1"), std::optional<std::string>()},
                      std::pair{std::string("file:version:0.3.1"), std::optional<std::string>()},
                      std::pair{std::string(""), std::optional<std::string>()}));

// ---- what the page receives ----

TEST(PageJson, OfferAndEvents) {
  const Offer offer{.version = "0.3.1",
                    .current_version = "0.3.0",
                    .body = "Notes",
                    .raw_json = {{"version", "v0.3.1"}},
                    .download_url = "https://x",
                    .signature = "s"};
  // The download address and the signature are set in the offer but do not appear in what the page
  // gets; the page refers to the offer by its rid. rawJson keeps the version as the server wrote
  // it, v0.3.1.
  EXPECT_EQ(offer_json(offer, 7).dump(),
            R"({"body":"Notes","currentVersion":"0.3.0","rawJson":{"version":"v0.3.1"},"rid":7,"version":"0.3.1"})");
  // An unknown length is sent as an explicit null, so the member is present either way.
  EXPECT_EQ(started_event_json(std::nullopt).dump(), R"({"data":{"contentLength":null},"event":"Started"})");
  EXPECT_EQ(started_event_json(1000000).dump(), R"({"data":{"contentLength":1000000},"event":"Started"})");
  EXPECT_EQ(progress_event_json(333333).dump(), R"({"data":{"chunkLength":333333},"event":"Progress"})");
  EXPECT_EQ(finished_event_json().dump(), R"({"event":"Finished"})");
}

// ---- offers held for the page ----

TEST(OfferStore, HoldsUntilReleased) {
  OfferStore store;
  const auto first = store.hold(Offer{.version = "0.3.1"});
  const auto second = store.hold(Offer{.version = "0.3.2"});
  EXPECT_NE(first, second);
  EXPECT_EQ(store.get(first)->version, "0.3.1");
  EXPECT_TRUE(store.release(first));
  EXPECT_FALSE(store.get(first));
  EXPECT_FALSE(store.release(first));
  EXPECT_EQ(store.get(second)->version, "0.3.2");
  store.clear();
  EXPECT_FALSE(store.get(second));
}

}  // namespace
}  // namespace tarnly::updater
