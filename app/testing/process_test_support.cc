#include "app/testing/process_test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>

#include "app/decrypt_run.h"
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

}  // namespace

bool ProgramEmulated() {
  const char* model = std::getenv("DECRYPT_TEST_EMULATOR");
  return DECRYPT_EMULATED || (model != nullptr && *model != '\0');
}

namespace {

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
// Written as the kernel's extended attribute rather than by starting
// setfacl: under qemu, the child of a fork made by a process that has had
// threads (the runs at once) can hang before its exec.
bool GiveAccessList(const fs::path& path) {
#ifdef __linux__
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // Version 2, then entries of tag, permissions and id, little-endian, in
  // the kernel's order: owner, user 1, group, mask, others.
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  std::string value;
  auto put = [&value](std::uint32_t n, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      value.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
  };
  auto entry = [&put](std::uint32_t tag, std::uint32_t permissions,
                      std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  const std::uint32_t owner = (st.st_mode >> 6) & 7;
  const std::uint32_t group = (st.st_mode >> 3) & 7;
  const std::uint32_t others = st.st_mode & 7;
  put(2, 4);
  entry(0x01, owner, kNoId);
  entry(0x02, 4, 1);
  entry(0x04, group, kNoId);
  entry(0x10, group | 4, kNoId);
  entry(0x20, others, kNoId);
  return setxattr(path.c_str(), "system.posix_acl_access", value.data(),
                  value.size(), 0) == 0;
#else
  static_cast<void>(path);
  return false;
#endif
}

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

Outcome DecryptProcessTest::RunHere(FileSystem& files) const {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunDecryption(files, out, err);
  fs::current_path(before);
  return {status, 0, out.str(), err.str()};
}

Outcome DecryptProcessTest::RunForked(FileSystem& files, Launch launch) const {
  launch.in_process = [&files] {
    const int status = RunDecryption(files, std::cout, std::cerr);
    std::cout.flush();
    return status;
  };
  return Run(launch);
}

Outcome DecryptProcessTest::Run(const Launch& launch) const {
  ChildSpec spec;
  if (!launch.in_process) spec.command = EmulatorWords();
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
  if (launch.in_process) {
    spec.command = {"the decryption within the test program"};
    spec.in_process = launch.in_process;
  } else {
    spec.command.push_back(launch.program.value_or(DECRYPT_BINARY).string());
    spec.command.insert(spec.command.end(), launch.args.begin(),
                        launch.args.end());
  }
  spec.folder = launch.folder.value_or(dir_);
  const std::string beside =
      launch.folder ? launch.folder->filename().string() + "." : "";
  spec.stdout_path = launch.stdout_to.value_or(root_ / (beside + "stdout"));
  spec.stderr_path = root_ / (beside + "stderr");
  spec.file_size_limit = launch.file_size_limit;
  spec.memory_limit = launch.memory_limit;
  spec.stack_limit = launch.stack_limit;
  spec.open_files_limit = launch.open_files_limit;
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
