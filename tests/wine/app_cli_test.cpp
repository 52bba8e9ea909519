// The command line on Windows: the real tarnly.com and tarnly.exe against the real
// tarnly.exe running in the tray (with the scripted WebView2 stand-in beside it, since Wine
// has no runtime), acting on real windows of the target program. One table, run in order:
// first with no app (exit 3 and the usage errors), then `--start` starts it and the rows
// act through its named pipe. Then the pipe itself: its access list, that nobody can add an
// instance of it, and requests that are malformed or too long.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pipe_names.hpp"
#include "common/wide_text.hpp"
#include "wine_harness.hpp"

namespace tarnly::wine_testing {
namespace {

using nlohmann::json;

constexpr char identifier[] = "com.plover.tarnly";
const std::string not_running = "tarnly: Tarnly is not running (start it, or add --start to start it in the tray)\n";
const std::string target_line = "TARGET is --id ID (as `tarnly list` shows it) | --program PATH | --active\n";

std::wstring app_directory() { return test_directory() + L"cli_app\\"; }
std::wstring wide(const std::string& text) { return widen(text); }
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string file_text(const std::wstring& path) {
  std::ifstream in{std::filesystem::path(path), std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Ran {
  DWORD code = STILL_ACTIVE;
  std::string out;
  std::string err;
};

// One run of `program` (tarnly.com or tarnly.exe of the app's folder) with its output and
// errors in files, to its end.
Ran tarnly(const std::vector<std::string>& args, const std::wstring& program = L"tarnly.com") {
  static int runs = 0;
  const std::wstring stem = test_directory() + L"cli-run-" + std::to_wstring(++runs);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto open = [&](const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  };
  Ran ran;
  {
    const UniqueHandle out = open(stem + L".out");
    const UniqueHandle err = open(stem + L".err");
    const std::wstring path = app_directory() + program;
    std::wstring command = L"\"" + path + L"\"";
    for (const auto& arg : args) command += L" \"" + wide(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, test_directory().c_str(),
                       &startup, &info) == FALSE) {
      ADD_FAILURE() << "cannot start " << std::filesystem::path(path).string() << " (" << GetLastError() << ")";
      return ran;
    }
    CloseHandle(info.hThread);
    const UniqueHandle process(info.hProcess);
    EXPECT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0) << "the command line did not end";
    GetExitCodeProcess(process.get(), &ran.code);
  }
  const auto lines = [](std::string text) {
    // The console's line ends are the program's own "\n".
    std::erase(text, '\r');
    return text;
  };
  ran.out = lines(file_text(stem + L".out"));
  ran.err = lines(file_text(stem + L".err"));
  return ran;
}

std::string usage(const std::string& problem, const std::string& line) {
  return "tarnly: " + problem + "\nusage: " + line + "\n";
}

// The running app's instance window, found as the installer finds it.
HWND app_instance() { return FindWindowExW(HWND_MESSAGE, nullptr, L"TarnlyInstanceWindow", wide(identifier).c_str()); }

bool visible(HWND window) { return IsWindowVisible(window) != FALSE; }
bool topmost(HWND window) { return (raw_extended_style(window) & WS_EX_TOPMOST) != 0; }
BYTE alpha(HWND window) {
  const auto layered = raw_layered(window);
  return layered && (raw_extended_style(window) & WS_EX_LAYERED) != 0 ? layered->alpha : 255;
}

// The app's pipe opened as a client with `access`, once it is free (it serves one client
// at a time, and is busy until the one before has gone); empty when it cannot be.
UniqueHandle open_pipe(DWORD access) {
  const auto name = cli::pipe::pipe_name(identifier);
  if (!name) return {};
  for (;;) {
    const HANDLE pipe = CreateFileW(name->c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return UniqueHandle(pipe);
    if (GetLastError() != ERROR_PIPE_BUSY || WaitNamedPipeW(name->c_str(), 60000) == FALSE) {
      ADD_FAILURE() << "the pipe cannot be opened (" << GetLastError() << ")";
      return {};
    }
  }
}

// One raw call on the app's pipe: `request` as one message, the one message it answers
// (nullopt when the connection ended without one).
std::optional<std::string> pipe_call(const std::string& request) {
  const UniqueHandle pipe = open_pipe(GENERIC_READ | GENERIC_WRITE);
  if (!pipe) return std::nullopt;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  DWORD moved = 0;
  if (WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &moved, nullptr) == FALSE)
    return std::nullopt;
  std::string reply;
  std::vector<char> chunk(4096);
  for (;;) {
    const BOOL read = ReadFile(pipe.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &moved, nullptr);
    reply.append(chunk.data(), moved);
    if (read != FALSE) return reply;
    if (GetLastError() != ERROR_MORE_DATA) return std::nullopt;
  }
}

class AppCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app's web view runs against the stand-in, which answers without a browser; the
    // app started by --start inherits it.
    SetEnvironmentVariableW(L"TARNLY_STANDIN_ENGINE", L"scripted");
  }
  void TearDown() override {
    // The orderly exit, as the installer asks for it: every change undone.
    const HWND instance = app_instance();
    if (instance == nullptr) return;
    DWORD id = 0;
    GetWindowThreadProcessId(instance, &id);
    const UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    PostMessageW(instance, RegisterWindowMessageW((wide(identifier) + L".quit").c_str()), 0, 0);
    ASSERT_NE(process.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0) << "the app did not quit";
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0U);
  }
};

TEST_F(AppCommandLine, CommandsAndExitCodesAsOneTable) {
  TargetProcess target({L"title:Cli one", L"title:Cli two"});
  const HWND one_window = target.window(L"Cli one");
  const HWND two_window = target.window(L"Cli two");
  const std::string one = id_of(one_window);
  const std::string two = id_of(two_window);
  const auto unchanged = [&] {
    return visible(one_window) && visible(two_window) && !topmost(one_window) && alpha(one_window) == 255;
  };
  const auto listed = [&](const std::string& out) {
    const auto records = nlohmann::ordered_json::parse(out, nullptr, false);
    if (!records.is_array()) return false;
    for (const auto& record : records) {
      if (record.value("id", "") != one) continue;
      std::vector<std::string> keys;
      for (const auto& [key, value] : record.items()) keys.push_back(key);
      return record.value("program_path", "") == expected_program_path() &&
             keys == std::vector<std::string>{"id", "title", "process_id", "program_path", "is_topmost"};
    }
    return false;
  };

  struct Row {
    const char* what;
    std::vector<std::string> args;
    DWORD code;
    // stdout holds this (or is empty, for ""); stderr is exactly this.
    std::function<bool(const std::string&)> out;
    std::string err;
    // What the windows show after it.
    std::function<bool()> after;
    std::wstring program = L"tarnly.com";
  };
  const auto nothing = [](const std::string& out) { return out.empty(); };
  const std::vector<Row> rows{
      // -- no app runs: exit 3, and the usage errors, which need none
      {"not running", {"list"}, 3, nothing, not_running, [&] { return app_instance() == nullptr; }},
      {"not running, a window command", {"hide", "--id", one}, 3, nothing, not_running, unchanged},
      {"help",
       {"--help"},
       0,
       [](const std::string& out) { return out.starts_with("Usage: tarnly [--start] COMMAND"); },
       ""},
      {"unknown command",
       {"frobnicate"},
       2,
       nothing,
       "tarnly: unknown command frobnicate\nusage: tarnly [--start] COMMAND …  (tarnly --help lists the commands)\n"},
      {"opacity out of range",
       {"opacity", "--id", one, "10"},
       2,
       nothing,
       usage("the opacity is a whole number from 20 to 100, or reset; not 10",
             "tarnly opacity TARGET (20-100 | reset)") +
           target_line},
      {"on/off misspelt",
       {"top", "--id", one, "yes"},
       2,
       nothing,
       usage("give on or off, not yes", "tarnly top TARGET (on | off)") + target_line},
      // -- --start starts the app in the tray, its window hidden, and runs the command
      {"--start",
       {"--start", "list", "--json"},
       0,
       listed,
       "",
       [&] {
         const HWND main = FindWindowW(L"TarnlyMainWindow", nullptr);
         return app_instance() != nullptr && main != nullptr && !visible(main);
       }},
      {"--start while it runs",
       {"--start", "list"},
       0,
       [&](const std::string& out) { return out.find(one + "\t") != std::string::npos; },
       ""},
      {"list",
       {"list"},
       0,
       [&](const std::string& out) {
         return out.find(one + "\t") != std::string::npos && out.find("\tCli two\n") != std::string::npos;
       },
       ""},
      {"opacity", {"opacity", "--id", one, "50"}, 0, nothing, "", [&] { return alpha(one_window) == 128; }},
      {"opacity reset, lower-case id",
       {"opacity", "--id", lower(one), "reset"},
       0,
       nothing,
       "",
       [&] { return alpha(one_window) == 255; }},
      {"top on", {"top", "--id", one, "on"}, 0, nothing, "", [&] { return topmost(one_window); }},
      {"top off", {"top", "--id", one, "off"}, 0, nothing, "", [&] { return !topmost(one_window); }},
      {"hide", {"hide", "--id", one}, 0, nothing, "", [&] { return !visible(one_window); }},
      {"list shows the hidden one",
       {"list"},
       0,
       [&](const std::string& out) {
         return out.find(one + "\t") != std::string::npos && out.find("\thidden\t") != std::string::npos;
       },
       ""},
      {"show", {"show", "--id", one}, 0, nothing, "", [&] { return visible(one_window); }},
      {"refused: show a shown window",
       {"show", "--id", one},
       1,
       nothing,
       "This window is not in the hidden list.\n",
       nullptr},
      {"refused: a bad id",
       {"hide", "--id", "zz"},
       1,
       nothing,
       "Invalid window ID. Refresh the window list.\n",
       unchanged},
      {"hide a program",
       {"hide", "--program", expected_program_path()},
       0,
       nothing,
       "",
       [&] { return !visible(one_window) && !visible(two_window); }},
      {"toggle a program",
       {"toggle", "--program", expected_program_path()},
       0,
       nothing,
       "",
       [&] { return visible(one_window) && visible(two_window); }},
      {"bad usage with the app running",
       {"hide"},
       2,
       nothing,
       usage("give a target", "tarnly hide TARGET") + target_line,
       unchanged},
      // tarnly.exe takes the same command line (for desktop shortcuts: no console window)
      {"tarnly.exe list --json", {"list", "--json"}, 0, listed, "", nullptr, L"tarnly.exe"},
      {"tarnly.exe top on",
       {"top", "--id", two, "on"},
       0,
       nothing,
       "",
       [&] { return topmost(two_window); },
       L"tarnly.exe"},
      {"restore-all", {"restore-all"}, 0, nothing, "", [&] { return unchanged() && !topmost(two_window); }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Ran ran = tarnly(row.args, row.program);
    EXPECT_EQ(ran.code, row.code) << ran.err;
    EXPECT_EQ(ran.err, row.err);
    if (row.out) {
      EXPECT_TRUE(row.out(ran.out)) << ran.out;
    }
    // The app answers once its change is made; Wine's X11 side may show it a moment later.
    if (row.after) {
      EXPECT_TRUE(poll_until(row.after)) << "the windows do not show it";
    }
  }
}

// The pipe of a running app: only its user may open it, nobody can add an instance under
// its name, and requests it cannot take are answered and do not stop it.
TEST_F(AppCommandLine, ThePipeIsTheUsersAndSurvivesBadRequests) {
  ASSERT_EQ(tarnly({"--start", "list"}).code, 0U);
  const auto name = cli::pipe::pipe_name(identifier);
  ASSERT_TRUE(name);

  {
    // A client that only reads the security and sends nothing: the app drops it once it has gone.
    const UniqueHandle pipe = open_pipe(READ_CONTROL);
    ASSERT_TRUE(pipe);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring sddl(text);
    LocalFree(text);
    LocalFree(descriptor);
    const auto sid = cli::pipe::current_user_sid();
    ASSERT_TRUE(sid);
    // Generic rights come back as the pipe's own (full file access).
    EXPECT_TRUE(sddl == L"O:" + *sid + L"D:P(A;;FA;;;" + *sid + L")" ||
                sddl == L"O:" + *sid + L"D:P(A;;GA;;;" + *sid + L")")
        << std::filesystem::path(sddl).string();
  }

  struct Squat {
    const char* what;
    DWORD open_mode;
  };
  for (const Squat& squat : {Squat{"as the first instance", PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE},
                             Squat{"as another instance", PIPE_ACCESS_DUPLEX}}) {
    SCOPED_TRACE(squat.what);
    const HANDLE other = CreateNamedPipeW(name->c_str(), squat.open_mode, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "a second pipe of that name was made";
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }

  const std::string too_long =
      "{\"command\":\"list_windows\",\"arguments\":{\"x\":\"" + std::string(cli::pipe::max_request_bytes, 'x') + "\"}}";
  std::string too_deep = "{\"command\":\"list_windows\",\"arguments\":";
  too_deep += std::string(40, '[') + std::string(40, ']') + "}";
  struct Bad {
    const char* what;
    std::string request;
    std::string error;
  };
  const std::vector<Bad> requests{
      {"not JSON", "list please", "the request is not a JSON object"},
      {"no command", R"({"arguments":{}})", "the request names no command"},
      {"too long", too_long, "a request may be at most 1048576 bytes long"},
      {"too deep", too_deep, "a request may nest at most 32 levels deep"},
      {"a page's shell operation", R"({"command":"shell:app_version","arguments":{}})", ""},
      {"an unknown command", R"({"command":"format_disk","arguments":{}})", ""},
  };
  for (const Bad& bad : requests) {
    SCOPED_TRACE(bad.what);
    const auto reply = pipe_call(bad.request);
    ASSERT_TRUE(reply) << "no answer";
    const json answer = json::parse(*reply, nullptr, false);
    EXPECT_EQ(answer.value("ok", true), false) << *reply;
    if (!bad.error.empty()) {
      EXPECT_EQ(answer.value("error", ""), bad.error) << *reply;
    }
  }
  // And it serves on.
  const auto reply = pipe_call(R"({"command":"list_windows","arguments":{}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(*reply, nullptr, false).value("ok", false), true) << *reply;
  EXPECT_EQ(tarnly({"list", "--json"}).code, 0U);
}

// A refusal in the user's Windows display language, from the page's texts, as UTF-8 into a
// redirection. Wine takes the display language from the Unix locale its world started
// with, so this runs once per world: in English (wine_app_cli) and in Japanese
// (wine_app_cli_japanese, LANG=ja_JP.UTF-8).
TEST_F(AppCommandLine, ARefusalIsInTheUsersDisplayLanguage) {
  wchar_t lang[64] = {};
  GetEnvironmentVariableW(L"LANG", lang, 64);
  const bool japanese = std::wstring_view(lang).starts_with(L"ja");
  if (japanese) {
    EXPECT_EQ(PRIMARYLANGID(GetUserDefaultUILanguage()), LANG_JAPANESE) << "the world is not Japanese";
  }
  TargetProcess target({L"title:Cli shown"});
  const std::string id = id_of(target.only_window());
  const Ran ran = tarnly({"--start", "show", "--id", id});
  EXPECT_EQ(ran.code, 1U);
  EXPECT_EQ(ran.err,
            japanese ? "このウィンドウは非表示の一覧にありません。\n" : "This window is not in the hidden list.\n");
}

}  // namespace
}  // namespace tarnly::wine_testing
