#include "app/testing/process_test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

#include "app/testing/child_process.h"

namespace decrypt {

namespace fs = std::filesystem;

namespace {

// The words of the command the program runs under (words split at spaces):
// the environment's DECRYPT_TEST_EMULATOR where set (a native x86-64 build
// runs its program under qemu with other processor models that way), else
// the build's DECRYPT_EMULATOR; none in a native build.
std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
  const char* chosen = std::getenv("DECRYPT_TEST_EMULATOR");
  std::istringstream emulator(
      chosen != nullptr && *chosen != '\0' ? chosen : DECRYPT_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  return words;
}

// A new folder of this process's own in the system's temporary folder;
// empty when none could be made.
fs::path MakeTemporaryFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "decrypt-test-" << std::hex << random();
    fs::path folder = fs::temp_directory_path() / name.str();
    std::error_code ec;
    if (fs::create_directory(folder, ec)) {
      fs::permissions(folder, fs::perms::owner_all, ec);
      return folder;
    }
  }
  return {};
}

}  // namespace

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// The first bytes of a file, at most limit of them; empty when it cannot
// be read.
std::string ReadStart(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return {};
  std::string start(static_cast<std::size_t>(std::min(size, limit)), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(in.gcount()));
  return start;
}

}  // namespace

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Letters(std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

#ifndef _WIN32
EndlessInput::EndlessInput(const fs::path& pipe, std::size_t bytes) {
  EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // For reading and writing: the open waits for no reader. Kept from the
  // programs the test starts, so that the pipe ends once End closes it.
  fd_ = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd_, 0);
  feeder_ = std::thread([this, bytes] { Feed(bytes); });
}

EndlessInput::~EndlessInput() { End(); }

void EndlessInput::End() {
  stop_ = true;
  if (feeder_.joinable()) feeder_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool EndlessInput::Drained() const {
  int unread = 0;
  return fed_ && fd_ >= 0 && ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
}

void EndlessInput::Feed(std::size_t bytes) {
  const std::string block(std::size_t{1} << 16, 'x');
  while (bytes > 0 && !stop_) {
    const ssize_t n = write(fd_, block.data(), std::min(bytes, block.size()));
    if (n > 0) {
      bytes -= static_cast<std::size_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  fed_ = bytes == 0;
}
#endif

#ifdef __linux__
TmpfsMount::TmpfsMount(fs::path at, const std::string& options)
    : at_(std::move(at)) {
  fs::create_directory(at_);
  if (geteuid() != 0) {
    why_not_ = "only root may mount a file system";
  } else if (mount("decrypt-test", at_.c_str(), "tmpfs", 0, options.c_str()) !=
             0) {
    why_not_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  if (why_not_.empty()) umount2(at_.c_str(), MNT_DETACH);
}
#endif

void DecryptProcessTest::SetUp() {
  root_ = MakeTemporaryFolder();
  ASSERT_FALSE(root_.empty()) << "no temporary folder could be made";
  dir_ = root_ / "work";
  fs::create_directory(dir_);
}

void DecryptProcessTest::TearDown() {
  // What a test made read-only or unreadable is opened up first: Windows
  // removes no read-only file, and no system lists an unreadable folder.
  std::error_code ec;
  for (fs::recursive_directory_iterator entry(root_, ec), end;
       !ec && entry != end; entry.increment(ec)) {
    std::error_code ignored;  // a link to nowhere, say
    fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add,
                    ignored);
  }
  fs::remove_all(root_, ec);
}

std::string DecryptProcessTest::Strays() const {
  std::string strays;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const fs::path name = entry.path().filename();
    if (name != "decrypt.txt" && name != "decrypted.txt") {
      strays += name.string() + " ";
    }
  }
  return strays;
}

Outcome DecryptProcessTest::Run(const Launch& launch) const {
  ChildSpec spec;
  spec.command = EmulatorWords();
  if (spec.command.empty()) {
    spec.env = launch.env;
  } else {
    // qemu hands its own environment to the program too, but -E gives the
    // variables to the program alone.
    for (const auto& [name, value] : launch.env) {
      EXPECT_EQ(value.find(','), std::string::npos)
          << name << ": qemu splits -E at commas";
      spec.command.emplace_back("-E");
      spec.command.push_back(std::string(name).append("=").append(value));
    }
  }
  spec.command.push_back(launch.program.value_or(DECRYPT_BINARY).string());
  spec.command.insert(spec.command.end(), launch.args.begin(),
                      launch.args.end());
  spec.folder = launch.folder.value_or(dir_);
  const std::string beside =
      launch.folder ? launch.folder->filename().string() + "." : "";
  spec.stdout_path = launch.stdout_to.value_or(root_ / (beside + "stdout"));
  spec.stderr_path = root_ / (beside + "stderr");
  spec.file_size_limit = launch.file_size_limit;
  spec.memory_limit = launch.memory_limit;
  spec.signal = launch.signal;
  spec.signal_when = launch.signal_when;
  spec.as_nobody = launch.as_nobody;
  spec.user = launch.user;
  spec.time_limit = launch.time_limit;
  spec.output_limit = launch.output_limit;
  spec.ignored_signals = launch.ignored_signals;
  spec.stdin_closed = launch.stdin_closed;
  spec.without_proc = launch.without_proc;

  const ChildExit exit = RunChild(spec);
  EXPECT_EQ(exit.error, "");
  if (exit.timed_out) {
    ADD_FAILURE() << "the program ran over its " << launch.time_limit
                  << " s time limit and was stopped";
  }
  if (exit.too_much_output) {
    ADD_FAILURE() << "the program wrote more than " << launch.output_limit
                  << " bytes of output and was stopped";
  }
  return {
      exit.status, exit.signal,
      launch.stdout_to ? "" : ReadStart(spec.stdout_path, spec.output_limit),
      ReadStart(spec.stderr_path, spec.output_limit)};
}

#ifndef _WIN32
Outcome DecryptProcessTest::RunWhileWaiting(
    const Launch& launch, EndlessInput& input,
    const std::function<void()>& meanwhile) const {
  Outcome outcome{};
  std::atomic<bool> ended{false};
  std::thread running([&] {
    outcome = Run(launch);
    ended = true;
  });
  while (!ended && !input.Drained()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) meanwhile();
  input.End();
  running.join();
  return outcome;
}
#endif

std::optional<Launch> DecryptProcessTest::Unprivileged() const {
#ifndef _WIN32
  if (geteuid() == 0) {
    for (fs::path folder = root_.parent_path(); folder != folder.parent_path();
         folder = folder.parent_path()) {
      if ((fs::status(folder).permissions() & fs::perms::others_exec) ==
          fs::perms::none) {
        return std::nullopt;
      }
    }
    fs::permissions(root_, fs::perms::all);
    fs::permissions(dir_, fs::perms::all);
    const fs::path copy = root_ / fs::path(DECRYPT_BINARY).filename();
    fs::copy_file(DECRYPT_BINARY, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    return Launch{.as_nobody = true, .program = copy};
  }
#else
  // The read-only attribute binds every user of Windows, but not wine run
  // by root.
  const fs::path probe = root_ / "read-only-probe";
  WriteFile(probe, "");
  fs::permissions(probe, fs::perms::owner_read);
  if (std::ofstream(probe, std::ios::app)) return std::nullopt;
#endif
  return Launch{};
}

}  // namespace decrypt
