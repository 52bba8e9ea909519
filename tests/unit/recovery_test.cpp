// Recovery against odd things at the journal's paths: nothing found there may stop the
// app, the guardian or --restore, and nothing may be read that another user put there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/errors.hpp"
#include "engine/journal.hpp"
#include "fake_desktop.hpp"
#include "fake_sway_socket.hpp"
#include "recovery/platform.hpp"
#include "recovery/recovery.hpp"

namespace tarnly::recovery {
namespace {

using engine::JournalEntry;
using engine::WindowHandle;
using testing::FakeDesktop;
using testing::FakeWindow;

// A scratch folder for one test, emptied on the way in and deleted on the way out. The path is
// built from the test's name and the process id, so two live at once in one test would be the same
// folder, and the second would wipe the first. The loops here declare one per pass, so each row
// starts empty.
class Folder {
 public:
  Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("tarnly-recovery-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    // Something may be left from a run that was killed and had the same process id. This overload
    // throws on failure, so a test does not start on a dirty folder.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    // The overload with an error code is used because a destructor must not throw; a folder that
    // cannot be deleted is simply left.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An environment variable set for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // no longer hold it afterwards. An unset variable leaves before_ empty, which the destructor
    // tells apart from one set to "".
    if (const char* before = std::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> before_;
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight after. A failed write is not reported.
void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A valid journal with one entry that says `window` was hidden. The entry's process id 100 is the
// one the tests give their fake window, so the two belong together.
std::string journal_hiding(WindowHandle window) {
  return engine::write_journal({.process_id = 1, .start_time = 1},
                               {JournalEntry{.window = window, .process = {100, 1}, .hidden = true}});
}

// Leaves a socket file at `path`: bind creates it, and closing the descriptor does not remove it.
// It returns void because the ASSERT macros leave a function with a plain return.
void make_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // Strictly less, so one byte of sun_path stays free. string::copy adds no terminator; the zero
  // byte comes from the address having been zeroed above.
  ASSERT_LT(text.size(), sizeof address.sun_path);
  text.copy(address.sun_path, text.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Runs `work` on a thread of its own; a FIFO that makes it wait is opened for writing
// and closed again, which ends the wait, so a test that would hang fails instead.
template <class Work>
auto without_hanging(const std::filesystem::path& fifo, Work&& work) {
  // std::launch::async forces a real thread; a deferred task would make wait_for answer at once
  // without having run anything.
  auto done = std::async(std::launch::async, std::forward<Work>(work));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "it waited on " << fifo;
    // O_RDWR on a FIFO counts as a reader and a writer, so it opens without a partner and wakes a
    // thread stuck opening the other end. Closing it then gives a waiting reader end of file.
    const int unblock = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  // Waits for the thread to finish, which is why it must be unblocked first, and rethrows what
  // `work` threw. The wait also keeps alive what `work` captured by reference.
  return done.get();
}

// One thing to find at the journal's path: `make` puts it there and `kind` is the outcome
// restore_from_journal must answer for it.
struct PathKind {
  const char* name;
  std::function<void(const std::filesystem::path& journal, const std::filesystem::path& folder)> make;
  RestoreOutcome::Kind kind;
};

TEST(JournalPath, OnlyARegularFileIsReadAndAnythingElseIsMovedAside) {
  const std::vector<PathKind> kinds{
      {"a regular journal", [](const auto& journal, const auto&) { write_text(journal, journal_hiding(0x10010)); },
       RestoreOutcome::Kind::restored},
      {"nothing", [](const auto&, const auto&) {}, RestoreOutcome::Kind::nothing_to_do},
      {"a FIFO", [](const auto& journal, const auto&) { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); },
       RestoreOutcome::Kind::unreadable},
      {"a symbolic link to a journal",
       [](const auto& journal, const auto& folder) {
         // The target is a valid journal for the very window the test adds, so following the link
         // would show the window and fail the row. The target's content cannot be the reason for
         // the refusal.
         write_text(folder / "elsewhere.json", journal_hiding(0x10010));
         std::filesystem::create_symlink(folder / "elsewhere.json", journal);
       },
       RestoreOutcome::Kind::unreadable},
      {"a folder", [](const auto& journal, const auto&) { std::filesystem::create_directories(journal / "x"); },
       RestoreOutcome::Kind::unreadable},
      {"a socket", [](const auto& journal, const auto&) { make_socket(journal); }, RestoreOutcome::Kind::unreadable},
      {"a file of 17 MiB",
       [](const auto& journal, const auto&) {
         write_text(journal, "");
         // Grows the empty file to 17 * 1,048,576 = 17,825,792 bytes without writing them. The
         // file has to exist first, as resize_file does not create it.
         std::filesystem::resize_file(journal, 17 << 20);
       },
       RestoreOutcome::Kind::unreadable},
  };
  for (const PathKind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Folder folder;
    const auto journal = folder.path() / "j.json";
    k.make(journal, folder.path());
    FakeDesktop desktop;
    const WindowHandle window = desktop.add(FakeWindow{.title = u"w", .process_id = 100, .visible = false});
    // journal_hiding is given 0x10010 as a fixed number in the rows above. If the fake numbered
    // its windows differently, the entry would match no window, so the test stops here with the
    // reason.
    ASSERT_EQ(window, 0x10010U) << "the fake's first window id changed";
    desktop.at(window).hidden_mark = 1;

    const RestoreOutcome outcome = without_hanging(journal, [&] { return restore_from_journal(desktop, journal); });
    EXPECT_EQ(outcome.kind, k.kind);
    // The window comes back in the one row with a regular, readable journal; in the others it must
    // stay hidden, even where a valid journal lies behind a link.
    EXPECT_EQ(desktop.at(window).visible, k.kind == RestoreOutcome::Kind::restored);
    // Whatever was there is gone from the journal's path, kept aside when unreadable.
    std::error_code error;
    // symlink_status looks at the path itself, so a link left behind would count even if its
    // target were gone. A missing path gives "not found" here and does not throw.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal, error)));
    if (k.kind == RestoreOutcome::Kind::unreadable) {
      auto aside = journal;
      // += appends to the path as text, giving "j.json.unreadable" in the same folder; / would
      // have made a child of j.json.
      aside += ".unreadable";
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside, error)));
    }
    // A link's target is never touched.
    if (std::filesystem::exists(folder.path() / "elsewhere.json")) {
      EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "elsewhere.json"));
    }
  }
}

// A journal that cannot be read now is not a broken journal: it stays where it is, is
// read again later, and only one that is no journal at all goes aside.
TEST(JournalPath, AJournalThatCannotBeReadNowIsKept) {
  // `make` spoils reading and answers a function that mends it again. What that function needs is
  // captured by value, because it runs after `make` has returned.
  struct ReadError {
    const char* name;
    std::function<std::function<void()>(const std::filesystem::path& journal)> make;  // answers the undo
  };
  std::vector<ReadError> errors{
      {"no descriptor left (EMFILE)",
       [](const std::filesystem::path&) -> std::function<void()> {
         rlimit before{};
         ::getrlimit(RLIMIT_NOFILE, &before);
         // Just the soft limit is lowered, and the hard limit is kept, so the process may raise it
         // again afterwards. With a limit of 3 a new descriptor could be 0, 1 or 2, and with those
         // in use each open fails with EMFILE.
         rlimit none = before;
         none.rlim_cur = 3;  // below the descriptors open already
         ::setrlimit(RLIMIT_NOFILE, &none);
         return [before] { ::setrlimit(RLIMIT_NOFILE, &before); };
       }},
  };
  // Root reads a file whatever its mode bits say, so for root a mode of 0 would cause no error and
  // the row would prove nothing.
  if (::geteuid() != 0) {
    errors.push_back(
        {"no right to read it (EACCES)", [](const std::filesystem::path& journal) -> std::function<void()> {
           ::chmod(journal.c_str(), 0);
           return [journal] { ::chmod(journal.c_str(), 0600); };
         }});
  }
  for (const ReadError& e : errors) {
    SCOPED_TRACE(e.name);
    const Folder folder;
    const auto journal = folder.path() / "j.json";
    write_text(journal, journal_hiding(0x10010));
    FakeDesktop desktop;
    const WindowHandle window = desktop.add(FakeWindow{.title = u"w", .process_id = 100, .visible = false});
    desktop.at(window).hidden_mark = 1;

    const auto undo = e.make(journal);
    const RestoreOutcome outcome = restore_from_journal(desktop, journal);
    // Undone before the checks, so that gtest and the second restore below run with the normal
    // limit and rights.
    undo();
    EXPECT_EQ(outcome.kind, RestoreOutcome::Kind::read_failed);
    auto aside = journal;
    aside += ".unreadable";
    // The difference from an unreadable journal: read_failed must leave the file under its own
    // name, or the later attempt would find nothing and the window would stay hidden.
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_TRUE(std::filesystem::is_regular_file(journal));
    EXPECT_FALSE(desktop.at(window).visible);
    // Read again once it can be: the window comes back.
    EXPECT_EQ(restore_from_journal(desktop, journal).kind, RestoreOutcome::Kind::restored);
    EXPECT_TRUE(desktop.at(window).visible);
  }
}

// The lock for j.json is j.lock beside it. Each row puts something else at that name, and take
// must then answer no lock; the FIFO could also make an open wait, hence without_hanging.
TEST(JournalPath, ALockFileThatIsNoRegularFileIsNotTaken) {
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> kinds{
      {"a FIFO", [](const auto& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"a symbolic link", [](const auto& lock) { std::filesystem::create_symlink("/dev/null", lock); }},
      {"a folder", [](const auto& lock) { std::filesystem::create_directories(lock); }},
  };
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    const Folder folder;
    make(folder.path() / "j.lock");
    const auto lock = without_hanging(folder.path() / "j.lock", [&] {
      // The lock object ends inside the lambda and a bool is what leaves it, so nothing is still
      // held when the folder is deleted.
      return SessionLock::take(folder.path() / "j.json", std::chrono::milliseconds(0)).has_value();
    });
    EXPECT_FALSE(lock);
  }
  // The counterpart to the rows: with nothing at j.lock the lock is taken, so the refusals above
  // come from what was put there. The path is the same as in the loop, whose folders are gone by
  // now.
  const Folder folder;
  EXPECT_TRUE(SessionLock::take(folder.path() / "j.json", std::chrono::milliseconds(0)).has_value());
}

// `make` prepares the app's folder before journal_file() is asked. With `usable` true the folder
// must end up private, whatever its mode was; otherwise the error text must contain `says`.
struct FolderCase {
  const char* name;
  std::function<void(const std::filesystem::path& app_folder)> make;
  bool usable;
  const char* says;  // in the Failure when refused
};

TEST(JournalPath, TheStateFolderIsThisUsersAloneOrRefused) {
  std::vector<FolderCase> cases{
      {"missing", [](const auto&) {}, true, ""},
      {"open to others",
       [](const auto& f) {
         // The mode is set with chmod afterwards because create_directories is subject to the
         // umask, which would usually take write permission from the others.
         std::filesystem::create_directories(f);
         ::chmod(f.c_str(), 0777);
       },
       true, ""},
      {"private already",
       [](const auto& f) {
         std::filesystem::create_directories(f);
         ::chmod(f.c_str(), 0700);
       },
       true, ""},
      {"a symbolic link to a folder",
       [](const auto& f) {
         // The target is a real folder of this user, so the link alone is the ground for refusal.
         std::filesystem::create_directories(f.parent_path() / "real");
         std::filesystem::create_symlink(f.parent_path() / "real", f);
       },
       false, "not a folder"},
      {"a file", [](const auto& f) { write_text(f, ""); }, false, "not a folder"},
  };
  // Only root can give a folder to someone else.
  if (::geteuid() == 0) {
    cases.push_back({"another user's",
                     [](const auto& f) {
                       std::filesystem::create_directories(f);
                       // 65534 merely has to differ from root's user id 0, which this process has
                       // in this branch.
                       ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
                     },
                     false, "another user"});
  }
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    // Declared after the folder, so the variable gets its old value back before the folder is
    // deleted.
    const ScopedEnv state("XDG_STATE_HOME", folder.path().string());
    const auto app_folder = folder.path() / "com.plover.tarnly";
    c.make(app_folder);
    const auto file = journal_file();
    ASSERT_EQ(file.ok(), c.usable) << (file.ok() ? file->string() : file.text());
    if (!file.ok()) {
      EXPECT_NE(file.text().find(c.says), std::string::npos) << file.text();
      continue;
    }
    struct stat info {};
    // lstat does not follow links, so this sees the app's folder itself. For the "missing" row it
    // also shows that journal_file() created it.
    ASSERT_EQ(::lstat(app_folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the set-id and sticky bits as well, so the mode must be exactly 0700
    // and not just closed to others.
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_EQ(info.st_uid, ::geteuid());
  }
}

TEST(JournalPath, TheNameHoldsTheHostAndTheDisplayAndTheEarlierNameIsReadOnce) {
  const Folder folder;
  const ScopedEnv state("XDG_STATE_HOME", folder.path().string());
  const ScopedEnv display("DISPLAY", ":7.0");
  const ScopedEnv x11("XDG_SESSION_TYPE", "x11");
  // Set to empty, together with SWAYSOCK, so that the desktop session the tests are run from does
  // not decide the name.
  const ScopedEnv no_wayland("WAYLAND_DISPLAY", "");
  const ScopedEnv no_sway("SWAYSOCK", "");
  char host[256] = {};
  // One byte less than the buffer is offered, since gethostname need not terminate a name it cuts
  // short; the last zero byte then remains.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string safe_host = host;
  for (char& c : safe_host) {
    // Letters, digits and dots stay and the rest becomes an underscore, so a host "my-pc.lan"
    // gives "my_pc.lan". The cast is needed because isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.') c = '_';
  }
  const auto file = journal_file();
  ASSERT_TRUE(file.ok()) << file.text();
  // The display gets the same treatment: ":7.0" turns into "_7.0". For the host "my-pc.lan" the
  // whole name is "journal-my_pc.lan-x11-_7.0.json".
  EXPECT_EQ(file->filename(), "journal-" + safe_host + "-x11-_7.0.json");

  // What an earlier version left under the display's name alone.
  const auto earlier = folder.path() / "com.plover.tarnly" / "journal-x11-_7.0.json";
  // Checked before the file is written, so the journal surely lies where
  // restore_from_earlier_journal will look. journal_file() above has already made the folder it
  // goes into.
  ASSERT_EQ(earlier_journal_file(*file), earlier);
  write_text(earlier, journal_hiding(0x10010));
  FakeDesktop desktop;
  const WindowHandle window = desktop.add(FakeWindow{.title = u"w", .process_id = 100, .visible = false});
  desktop.at(window).hidden_mark = 1;
  EXPECT_EQ(restore_from_earlier_journal(desktop, *file).restored, 1U);
  EXPECT_TRUE(desktop.at(window).visible);
  EXPECT_FALSE(std::filesystem::exists(earlier));
  // The first call removed the earlier file, so a second one finds nothing and cannot apply the
  // same entry again.
  EXPECT_EQ(restore_from_earlier_journal(desktop, *file).kind, RestoreOutcome::Kind::nothing_to_do);
}

// Two sessions never share a journal, and one session keeps its own across starts:
// on Wayland the compositor's socket names it, not XWayland's display.
TEST(JournalPath, EachSessionHasAKeyOfItsOwn) {
  // Passes the session's names to display_key directly, so no environment variable has to be set.
  // Members a row leaves out keep their defaults.
  struct Row {
    const char* name;
    platform::SessionNames session;
    const char* key;
  };
  // On Wayland the key is the compositor and the socket's full path, with characters such as slash
  // and hyphen turned into underscores: "/run/user/1000" and "wayland-0" give
  // "_run_user_1000_wayland_0". An absolute socket path replaces the runtime folder, a missing
  // socket name counts as "wayland-0" and a missing compositor as "other". Dots survive, but with
  // the slashes gone "../.." cannot lead out of the folder.
  const std::vector<Row> rows{
      {"X11 display", {.x_display = ":7.0"}, "x11-_7.0"},
      {"X11 without a display", {}, "x11-"},
      {"KWin",
       {.x_display = ":1",
        .wayland = true,
        .wayland_display = "wayland-0",
        .runtime_folder = "/run/user/1000",
        .compositor = "kwin"},
       "wayland-kwin-_run_user_1000_wayland_0"},
      {"KWin, second session",
       {.x_display = ":1",
        .wayland = true,
        .wayland_display = "wayland-1",
        .runtime_folder = "/run/user/1000",
        .compositor = "kwin"},
       "wayland-kwin-_run_user_1000_wayland_1"},
      {"sway on the same socket name",
       {.x_display = ":1",
        .wayland = true,
        .wayland_display = "wayland-0",
        .runtime_folder = "/run/user/1000",
        .compositor = "sway"},
       "wayland-sway-_run_user_1000_wayland_0"},
      {"GNOME on the same socket name",
       {.wayland = true, .wayland_display = "wayland-0", .runtime_folder = "/run/user/1000", .compositor = "gnome"},
       "wayland-gnome-_run_user_1000_wayland_0"},
      {"same socket name, other runtime folder",
       {.wayland = true, .wayland_display = "wayland-0", .runtime_folder = "/tmp/t/runtime", .compositor = "kwin"},
       "wayland-kwin-_tmp_t_runtime_wayland_0"},
      {"socket given as a path",
       {.wayland = true, .wayland_display = "/tmp/w/wl-1", .runtime_folder = "/run/user/1000", .compositor = "kwin"},
       "wayland-kwin-_tmp_w_wl_1"},
      {"Wayland session without WAYLAND_DISPLAY",
       {.wayland = true, .runtime_folder = "/run/user/5", .compositor = "sway"},
       "wayland-sway-_run_user_5_wayland_0"},
      {"another compositor",
       {.wayland = true, .wayland_display = "wayland-0", .runtime_folder = "/r"},
       "wayland-other-_r_wayland_0"},
      {"hostile socket name",
       {.wayland = true, .wayland_display = "../../x y\n", .runtime_folder = "/r", .compositor = "kwin"},
       "wayland-kwin-_r_.._.._x_y_"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::display_key(row.session), row.key);
  }
}

TEST(JournalPath, OnWaylandTheJournalIsTheCompositorsAndNoEarlierNameIsRead) {
  const Folder folder;
  const ScopedEnv state("XDG_STATE_HOME", folder.path().string());
  const ScopedEnv display("DISPLAY", ":7.0");
  const ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-3");
  const ScopedEnv runtime("XDG_RUNTIME_DIR", "/tmp/tarnly-runtime");
  // sway's row is chosen only where its socket answers.
  const testing::FakeSwaySocket socket(
      testing::FakeSwaySocket::Kind::answering,
      std::filesystem::temp_directory_path() / ("tarnly-sway-" + std::to_string(::getpid()) + ".sock"));
  // Declared after the fake socket, so SWAYSOCK is put back before the socket it names goes away.
  const ScopedEnv sway("SWAYSOCK", socket.path());
  const auto file = journal_file();
  ASSERT_TRUE(file.ok()) << file.text();
  // Just the end is compared, because the host's name stands in front and differs between
  // machines. "/tmp/tarnly-runtime" and "wayland-3" become "_tmp_tarnly_runtime_wayland_3".
  EXPECT_TRUE(file->filename().string().ends_with("-wayland-sway-_tmp_tarnly_runtime_wayland_3.json"))
      << file->filename();
  EXPECT_FALSE(earlier_journal_file(*file).has_value());
}

// ---- no journal, no change ----

// A way the journal cannot be set up at start: made in the state folder, and undone by
// what make() answers.
struct NoJournalCase {
  const char* name;
  // An empty function as the answer means the case cannot be made on this machine, and the test
  // skips the row.
  std::function<std::function<void()>(const std::filesystem::path& state)> make;
  // A function and not a string, because the text may hold a process id that is known only after
  // `make` has run.
  std::function<std::string()> says;  // the cause the texts name
};

std::filesystem::path app_folder_in(const std::filesystem::path& state) { return state / "com.plover.tarnly"; }

TEST(NoJournal, EveryChangeIsRefusedWithTheCauseUntilTheJournalCanBeUsed) {
  // Lives outside the rows because three lambdas of the last one share it by reference: `make`
  // sets it, `says` prints it and the undo kills it.
  pid_t holder = 0;
  const std::vector<NoJournalCase> cases{
      {"a read-only state folder",
       [](const std::filesystem::path& state) -> std::function<void()> {
         std::filesystem::create_directories(state);
         // Mode bits stop an ordinary user but not root, so root gets a tmpfs that is remounted
         // read-only instead.
         if (::geteuid() != 0) {
           // Another user's rights are checked: no mount needed.
           ::chmod(state.c_str(), 0500);
           return [state] { ::chmod(state.c_str(), 0700); };
         }
         // A container without the right to mount: this row cannot be made here.
         if (::mount("none", state.c_str(), "tmpfs", 0, "mode=0700") != 0) return nullptr;
         // Created while the mount is still writable, as nothing can be added after the remount
         // below. The failure then comes when something has to be written inside the app's folder.
         std::filesystem::create_directory(app_folder_in(state));
         ::chmod(app_folder_in(state).c_str(), 0700);
         EXPECT_EQ(::mount("none", state.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
         return [state] { EXPECT_EQ(::mount("none", state.c_str(), "tmpfs", MS_REMOUNT, nullptr), 0); };
       },
       [] { return std::string(::geteuid() == 0 ? "read-only file system" : "Permission denied"); }},
      {"a lock file it cannot use",
       [](const std::filesystem::path& state) -> std::function<void()> {
         // Needed just while journal_file() works out the name; it ends with this lambda, and the
         // loop sets the variable again for the test proper.
         ScopedEnv home("XDG_STATE_HOME", state.string());
         const auto file = journal_file();
         EXPECT_TRUE(file.ok());
         auto lock = file.ok() ? *file : std::filesystem::path();
         lock.replace_extension(".lock");
         // A folder at the lock's name cannot serve as a lock file. It stays empty, so the plain
         // remove in the undo is enough to clear the way.
         std::filesystem::create_directories(lock);
         return [lock] { std::filesystem::remove(lock); };
       },
       [] { return std::string("it is not a regular file"); }},
      {"a lock held by another process",
       [&holder](const std::filesystem::path& state) -> std::function<void()> {
         ScopedEnv home("XDG_STATE_HOME", state.string());
         const auto file = journal_file();
         EXPECT_TRUE(file.ok());
         auto lock = file.ok() ? *file : std::filesystem::path();
         lock.replace_extension(".lock");
         // The child sends one byte once it holds the lock. Without that signal Protection::start
         // could run first and take the lock itself.
         int ready[2];
         EXPECT_EQ(::pipe(ready), 0);
         holder = ::fork();
         if (holder == 0) {
           // The child opens the file itself, since a flock belongs to the open file and not to
           // the path. It then sleeps in pause(), so the lock lasts until the undo kills it.
           const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
           if (fd >= 0 && ::flock(fd, LOCK_EX) == 0) (void)!::write(ready[1], "x", 1);
           ::pause();
           ::_exit(0);
         }
         ::close(ready[1]);
         char byte = 0;
         // The parent has closed its own writing end, so a child that dies early gives 0 here and
         // not an endless wait.
         EXPECT_EQ(::read(ready[0], &byte, 1), 1);
         ::close(ready[0]);
         return [&holder] {
           ::kill(holder, SIGKILL);
           ::waitpid(holder, nullptr, 0);
         };
       },
       [&holder] { return "it is held by process " + std::to_string(holder); }},
  };
  for (const NoJournalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Folder folder;
    const std::filesystem::path state = folder.path() / "state";
    const auto let_go = c.make(state);
    if (!let_go) {
      std::cerr << "not run here (no right to mount): " << c.name << '\n';
      continue;
    }
    // Must be set before Protection::start, and it is declared after `folder` so that it is undone
    // first.
    ScopedEnv home("XDG_STATE_HOME", state.string());
    FakeDesktop desktop;
    engine::WindowChanges changes;
    const WindowHandle window = desktop.add(FakeWindow{.title = u"window", .process_id = 100});
    std::uint32_t restored = 0;
    auto protection = Protection::start(desktop, changes.journal, restored, std::chrono::milliseconds(0));
    // start answers an object even when the journal cannot be used; protecting() tells the two
    // states apart, and the same object is later expected to recover.
    ASSERT_NE(protection, nullptr);
    EXPECT_FALSE(protection->protecting());

    // Compares the text as well, so a call that fails for some other reason does not pass as a
    // refusal.
    const auto refused = [](const auto& result) {
      return !result.ok() && result.text() == engine::error_text(engine::EngineError::journal_unwritable);
    };
    EXPECT_TRUE(refused(engine::hide_window(desktop, changes, window)));
    EXPECT_TRUE(refused(engine::set_window_click_through(desktop, changes, window, true)));
    EXPECT_TRUE(refused(engine::set_window_topmost(desktop, changes, window, true)));
    // A refusal must come before the desktop is touched: the window still has the state it was
    // added with.
    EXPECT_TRUE(desktop.at(window).visible);
    EXPECT_FALSE(desktop.at(window).click_through);
    EXPECT_FALSE(desktop.at(window).topmost);
    EXPECT_NE(changes.journal.last_failure().find(c.says()), std::string::npos) << changes.journal.last_failure();

    // The lock is tried again in the background: once the cause is gone, changes go ahead.
    let_go();
    // Up to 1200 waits of 50 ms, so 60 seconds at most; the loop ends as soon as protection holds.
    // The retry runs elsewhere, so this thread has only to look.
    for (int tries = 0; tries < 1200 && !protection->protecting(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(protection->protecting());
    EXPECT_TRUE(engine::hide_window(desktop, changes, window).ok());
    EXPECT_FALSE(desktop.at(window).visible);
    // Shows the window again while the journal is still in use, before the protection is ended on
    // the next line.
    engine::restore_all(desktop, changes);
    protection.reset();
    // Run as root, the first row's tmpfs is still mounted and has to go before Folder can delete
    // the path. MNT_DETACH works even if something in it is in use; for rows without a mount the
    // call fails and the result is dropped.
    if (::geteuid() == 0) (void)::umount2(state.c_str(), MNT_DETACH);
  }
}

}  // namespace
}  // namespace tarnly::recovery
