/*
 * Sends UTF-8 text written to an ostream to the process's standard handle or, without one, to the
 * parent's console. The stream owns a buffer that picks its handle once, when built, and gathers
 * bytes until a newline, a flush or destruction sends them. A console then gets wide text, any
 * other handle the bytes unchanged. With no handle, the text is dropped and the stream still
 * reports success.
 */
#include "cli/console_output.hpp"

#include <streambuf>
#include <string>
#include <vector>

#include "cli/pipe_names.hpp"
#include "common/wide_text.hpp"

namespace tarnly::cli {
namespace {

// `opened` takes ownership of a console handle opened here, and stays empty for one from
// GetStdHandle, which the caller must not close.
HANDLE standard_handle(StdStream which, pipe::Handle& opened) {
  const DWORD id = which == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(id);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
  // A GUI program started from a console: that console (attaching twice is harmless).
  if (AttachConsole(ATTACH_PARENT_PROCESS) == FALSE && GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
  opened.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (opened.get() == INVALID_HANDLE_VALUE) {
    opened.release();
    return nullptr;
  }
  return opened.get();
}

// Collects a line at a time, so a UTF-8 sequence is never split between two writes.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(StdStream which) : handle_(standard_handle(which, opened_)) {
    DWORD mode = 0;
    // GetConsoleMode succeeds on console handles and fails on files and pipes, which tells the two
    // apart.
    console_ = handle_ != nullptr && GetConsoleMode(handle_, &mode) != FALSE;
  }
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;
  ~ConsoleBuffer() override { flush(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') flush();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.find('\n') != std::string::npos) flush();
    return count;
  }
  int sync() override {
    flush();
    return 0;
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    if (handle_ != nullptr) {
      DWORD written = 0;
      if (console_) {
        const std::wstring wide = widen(pending_);
        (void)WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      } else {
        (void)WriteFile(handle_, pending_.data(), static_cast<DWORD>(pending_.size()), &written, nullptr);
      }
    }
    // Cleared even when nothing could be written, so the text is neither sent twice nor piled up.
    pending_.clear();
  }

  // Must stay declared before `handle_`, whose initializer fills it through standard_handle.
  pipe::Handle opened_;
  HANDLE handle_;
  bool console_ = false;
  std::string pending_;
};

class ConsoleStream final : public std::ostream {
 public:
  // The base is built before `buffer_`, so it starts with no buffer; rdbuf attaches the finished
  // one and clears the error state that the null left.
  explicit ConsoleStream(StdStream which) : std::ostream(nullptr), buffer_(which) { rdbuf(&buffer_); }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;
  ~ConsoleStream() override { flush(); }

 private:
  ConsoleBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> console_stream(StdStream which) { return std::make_unique<ConsoleStream>(which); }

}  // namespace tarnly::cli
