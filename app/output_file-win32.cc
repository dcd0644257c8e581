// OutputFile on Windows: the C runtime's low-level files and a named new
// file, closed before it replaces the result (Windows renames no file that
// is held open) and removed on Ctrl+C and SIGTERM. See output_file.h.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "app/file_calls-win32.h"
#include "app/new_file_name.h"
#include "app/output_file.h"
#include "app/system_reason.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The named new file that Ctrl+C and SIGTERM remove, and whether one exists.
char g_new_file[MAX_PATH + 1];
volatile std::sig_atomic_t g_has_new_file = 0;
volatile int g_new_fd = -1;  // its descriptor, closed first: Windows
                             // removes no file that is open

// Removes the named new file, then ends the process as the signal would.
extern "C" void RemoveNewFileAndEnd(int signal_number) {
  if (g_has_new_file != 0) {
    _close(g_new_fd);
    DeleteFileA(g_new_file);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Closes fd; returns whether that succeeded, with errno set when it did not.
bool Close(int& fd) {
  const int closing = std::exchange(fd, -1);
  return closing < 0 || _close(closing) == 0;
}

}  // namespace

struct OutputFile::System {
  std::string target;     // the file replaced: the result, or its target
  int fd = -1;            // where the text goes: new file, or the result
  bool in_place = false;  // whether fd is the result itself
  std::string new_name;   // the named new file; empty while it has none
};

OutputFile::OutputFile(std::string name)
    : name_(std::move(name)), system_(std::make_unique<System>()) {}

OutputFile::~OutputFile() {
  System& s = *system_;
  g_has_new_file = 0;
  Close(s.fd);
  if (!s.new_name.empty()) DeleteFileA(s.new_name.c_str());
}

void OutputFile::Open() {
  System& s = *system_;
  std::error_code ec;
  s.target = name_;
  const fs::path link = name_;
  if (fs::is_symlink(fs::symlink_status(link, ec))) {
    s.target = fs::weakly_canonical(link, ec).string();
    if (ec) s.target = name_;
  }
  const auto target_status = fs::status(s.target, ec);
  if (fs::exists(target_status) && !fs::is_regular_file(target_status)) {
    return Fail("cannot open", "not a regular file");
  }
  errno = 0;
  const int fd = _open(s.target.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY,
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) return Fail("cannot open", SystemReason());
  _close(fd);
}

void OutputFile::Begin() {
  if (failed()) return;
  System& s = *system_;
  for (int attempt = 0; attempt < 100 && s.fd < 0; ++attempt) {
    std::string name = NewFileName(s.target);
    errno = 0;
    s.fd = TheFileCalls().create(name.c_str(),
                                 _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                 _S_IREAD | _S_IWRITE);
    if (s.fd >= 0) {
      s.new_name = std::move(name);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (s.fd >= 0) {
    if (s.new_name.size() < sizeof(g_new_file)) {
      std::memcpy(g_new_file, s.new_name.c_str(), s.new_name.size() + 1);
      g_new_fd = s.fd;
      g_has_new_file = 1;
      std::signal(SIGINT, RemoveNewFileAndEnd);
      std::signal(SIGTERM, RemoveNewFileAndEnd);
    }
    return;
  }
  if (errno != EACCES) return Fail("cannot write", SystemReason());
  // The folder takes no new file, but the result itself is writable.
  errno = 0;
  s.fd = _open(s.target.c_str(), _O_WRONLY | _O_BINARY);
  if (s.fd < 0) return Fail("cannot open", SystemReason());
  s.in_place = true;
}

long long OutputFile::WriteSome(const char* data, std::size_t n) {
  constexpr std::size_t kMostAtOnce = 1U << 30;  // _write takes an unsigned
  return TheFileCalls().write(
      system_->fd, data,
      static_cast<unsigned>(n < kMostAtOnce ? n : kMostAtOnce));
}

void OutputFile::Commit() {
  if (failed()) return;
  System& s = *system_;
  errno = 0;
  if (s.in_place) {
    if (TheFileCalls().change_size(s.fd, static_cast<__int64>(written_)) != 0) {
      return Fail("cannot truncate", SystemReason());
    }
    if (!Close(s.fd)) Fail("cannot write", SystemReason());
    return;
  }
  g_has_new_file = 0;  // the handler closes nothing from here on
  if (!Close(s.fd)) return Fail("cannot write", SystemReason());
  if (TheFileCalls().move(s.new_name.c_str(), s.target.c_str(),
                          MOVEFILE_REPLACE_EXISTING) == 0) {
    return Fail("cannot replace", std::system_category().message(
                                      static_cast<int>(GetLastError())));
  }
  s.new_name.clear();
}

}  // namespace decrypt
