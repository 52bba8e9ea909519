#include "recovery/recovery.hpp"

#include <charconv>
#include <iostream>
#include <string_view>
#include <system_error>

#include "common/durable_file.hpp"
#include "recovery/platform.hpp"

namespace tarnly::recovery {
namespace {

// A path in a text, UTF-8 everywhere: path::string() fails on Windows for a name outside
// the ANSI code page.
std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

using namespace std::chrono_literals;

constexpr std::string_view app_folder = "com.plover.tarnly";
// Larger than any journal the engine writes; the reader refuses it anyway.
constexpr std::size_t read_limit = (std::size_t{16} << 20) + 1;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whether a journal that could not be read is no journal at all and goes out of the way:
// anything but a regular file (a FIFO, a link, a folder), or one larger than any journal.
bool moved_aside_when_unread(const std::filesystem::path& file) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (error || !std::filesystem::is_regular_file(status)) return !error;
  const auto size = std::filesystem::file_size(file, error);
  return !error && size >= read_limit;
}

void print(std::ostream& out, const RestoreOutcome& outcome) {
  for (const std::string& line : outcome.lines) out << "tarnly: " << line << '\n';
}

}  // namespace

Result<std::filesystem::path> app_state_folder() {
  const auto base = platform::state_folder();
  if (!base) return Failure{"neither the state folder nor the home folder is set"};
  std::filesystem::path folder = *base / app_folder;
  if (const auto prepared = platform::prepare_app_folder(folder); !prepared.ok())
    return Failure{"the state folder cannot be used: " + utf8_text(folder) + ": " + prepared.text()};
  return folder;
}

Result<std::filesystem::path> journal_file() {
  const auto folder = app_state_folder();
  if (!folder.ok()) return Failure{"no folder for the undo journal: " + folder.text()};
  return *folder / ("journal-" + platform::session_key() + ".json");
}

std::optional<std::filesystem::path> earlier_journal_file(const std::filesystem::path& journal) {
  const auto key = platform::earlier_session_key();
  if (!key) return std::nullopt;
  return journal.parent_path() / ("journal-" + *key + ".json");
}

RestoreOutcome restore_from_journal(engine::WindowBackend& backend, const std::filesystem::path& file) {
  RestoreOutcome outcome;
  // Regular files only, opened without blocking and without following a link: a FIFO
  // or anything else put there must not hang the app, the guardian or --restore.
  const auto read = read_regular_file(file, read_limit, Links::refuse);
  if (read.ok() && !read.value()) {
    outcome.lines.push_back("nothing to restore");
    return outcome;
  }
  if (!read.ok() && !moved_aside_when_unread(file)) {
    // A regular file that could not be read now (EIO, EACCES, EMFILE) may well be a good
    // journal: it stays where it is for a later try, and nothing may write over it.
    outcome.kind = RestoreOutcome::Kind::read_failed;
    outcome.lines.push_back("the undo journal " + file.string() + " cannot be read now: " + read.text() +
                            "; it is kept for a later try");
    return outcome;
  }
  auto journal = read.ok() ? engine::read_journal(**read) : Result<engine::JournalContents>(read.failure());
  if (!journal.ok()) {
    outcome.kind = RestoreOutcome::Kind::unreadable;
    std::filesystem::path aside = file;
    aside += ".unreadable";
    // Kept for a look, out of the way of the next start.
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    outcome.lines.push_back("the undo journal " + utf8_text(file) + " cannot be read: " + journal.text() +
                            (error ? std::string() : "; it was moved to " + utf8_text(aside)));
    return outcome;
  }
  if (const std::string reason = backend.abilities().unavailable_reason; !reason.empty()) {
    // The journal stays for a start that can reach the windows.
    outcome.kind = RestoreOutcome::Kind::no_window_control;
    outcome.lines.push_back(reason);
    return outcome;
  }
  engine::RecoveryReport report = engine::recover(backend, *journal);
  outcome.kind = RestoreOutcome::Kind::restored;
  outcome.restored = report.restored;
  outcome.lines = std::move(report.lines);
  if (outcome.lines.empty()) outcome.lines.push_back("nothing to restore");
  std::error_code error;
  std::filesystem::remove(file, error);
  return outcome;
}

RestoreOutcome restore_from_earlier_journal(engine::WindowBackend& backend, const std::filesystem::path& journal) {
  const auto earlier = earlier_journal_file(journal);
  std::error_code error;
  if (!earlier || !std::filesystem::exists(std::filesystem::symlink_status(*earlier, error))) return {};
  // An app of the earlier version that still runs (or its guardian) restores it itself.
  const auto lock = SessionLock::take(*earlier, 0ms);
  if (!lock) return {};
  return restore_from_journal(backend, *earlier);
}

std::unique_ptr<Protection> Protection::start(engine::WindowBackend& backend, engine::Journal& journal,
                                              std::uint32_t& restored_at_start, std::chrono::milliseconds patience) {
  restored_at_start = 0;
  auto protection = std::make_unique<Protection>(Key{}, backend, journal);
  // A guardian that outlived its app may still be restoring; its work comes first.
  const auto protected_now = protection->protect(patience, restored_at_start);
  if (protected_now.ok()) return protection;
  // Without its journal a change would outlive a crash: none is made until it works.
  journal.refuse_changes(protected_now.text());
  std::cerr << "tarnly: " << protected_now.text()
            << "; no window is changed until the undo journal can be used (tried again every second)\n";
  protection->retry_ = std::jthread([raw = protection.get()](const std::stop_token& stop) { raw->keep_trying(stop); });
  return protection;
}

Result<Done> Protection::protect(std::chrono::milliseconds patience, std::uint32_t& restored) {
  const auto file = journal_file();
  if (!file.ok()) return file.failure();
  std::string why_not;
  auto lock = SessionLock::take(*file, patience, &why_not);
  if (!lock) return Failure{"the undo journal " + file->string() + " cannot be locked: " + why_not};
  // Both the last app and its guardian ended without undoing their changes.
  for (const RestoreOutcome& outcome :
       {restore_from_journal(backend_, *file), restore_from_earlier_journal(backend_, *file)}) {
    // A journal left unread would be written over by the first change: not yet.
    if (outcome.kind == RestoreOutcome::Kind::read_failed) return Failure{outcome.lines.front()};
    if (outcome.kind != RestoreOutcome::Kind::nothing_to_do) print(std::cerr, outcome);
    restored += outcome.restored;
  }
  journal_.attach(*file, platform::this_process());
  const auto guardian = platform::spawn_guardian(*file, *lock);
  if (!guardian.ok()) std::cerr << "tarnly: the guardian cannot be started: " << guardian.text() << '\n';
  const std::lock_guard held(mutex_);
  lock_.emplace(std::move(*lock));
  guardian_ = guardian.ok() ? *guardian : 0;
  return Done{};
}

void Protection::keep_trying(const std::stop_token& stop) {
  std::unique_lock wait(mutex_);
  while (true) {
    (void)retry_wait_.wait_for(wait, stop, retry_every, [] { return false; });
    if (stop.stop_requested()) return;
    wait.unlock();
    std::uint32_t restored = 0;
    const auto protected_now = protect(std::chrono::milliseconds(0), restored);
    wait.lock();
    if (protected_now.ok()) {
      std::cerr << "tarnly: the undo journal can be used now; windows can be changed again\n";
      return;
    }
  }
}

bool Protection::protecting() {
  const std::lock_guard held(mutex_);
  return lock_.has_value();
}

Protection::~Protection() {
  if (retry_.joinable()) {
    retry_.request_stop();
    retry_.join();
  }
  if (guardian_ != 0) platform::release_guardian(guardian_);
}

int restore_command() {
  const auto file = journal_file();
  if (!file.ok()) {
    std::cout << "tarnly: " << file.text() << '\n';
    return 2;
  }
  const auto lock = SessionLock::take(*file, 0ms);
  if (!lock) {
    std::cout << "tarnly: the app (or its guardian) is running and restores its windows itself; nothing was "
                 "changed\n";
    return 1;
  }
  const auto backend = platform::make_backend();
  RestoreOutcome outcome = restore_from_journal(*backend, *file);
  print(std::cout, outcome);
  // The journal under the name an earlier version gave it, read once.
  if (const RestoreOutcome earlier = restore_from_earlier_journal(*backend, *file);
      earlier.kind != RestoreOutcome::Kind::nothing_to_do) {
    print(std::cout, earlier);
    if (outcome.kind != RestoreOutcome::Kind::unreadable && outcome.kind != RestoreOutcome::Kind::read_failed)
      outcome.kind = earlier.kind;
  }
  switch (outcome.kind) {
    case RestoreOutcome::Kind::unreadable:
    case RestoreOutcome::Kind::read_failed:
      return 2;
    case RestoreOutcome::Kind::no_window_control:
      return 1;
    case RestoreOutcome::Kind::nothing_to_do:
    case RestoreOutcome::Kind::restored:
      break;
  }
  return 0;
}

int guardian_main(int argc, char** argv) {
  std::optional<std::filesystem::path> journal;
  std::optional<std::uint64_t> pid;
  std::optional<std::uint64_t> start;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    // UTF-8 on every system (Windows' guardian hands over its wide command line so).
    if (name == "--journal")
      journal = std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(value.data()), value.size()));
    if (name == "--app") pid = number(value);
    if (name == "--start") start = number(value);
  }
  if (!journal || !pid || *pid == 0 || *pid > UINT32_MAX || !start) {
    std::cerr << "usage: tarnly-guardian --journal FILE --app PID --start TIME (started by tarnly)\n";
    return 2;
  }
  platform::detach_from_app();
  const engine::ProcessIdentity app{static_cast<std::uint32_t>(*pid), *start};
  if (!platform::wait_for_end(app)) {
    std::cerr << "tarnly-guardian: the app cannot be watched\n";
    return 1;
  }
  // A clean exit removed the journal; whatever is left, the app did not undo.
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*journal, error))) return 0;
  const auto backend = platform::make_backend();
  const RestoreOutcome outcome = restore_from_journal(*backend, *journal);
  print(std::cerr, outcome);
  return outcome.kind == RestoreOutcome::Kind::restored || outcome.kind == RestoreOutcome::Kind::nothing_to_do ? 0 : 1;
}

engine::ProcessIdentity this_process() { return platform::this_process(); }

}  // namespace tarnly::recovery
