#include "app/process_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace decrypt {

namespace fs = std::filesystem;

namespace {

// The exit statuses of timeout(1) when it stopped the command: with its
// first signal, or with the kill it sends when the first was ignored.
constexpr int kTimedOut = 124;
constexpr int kKilledAfterTimeOut = 128 + 9;

}  // namespace

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Quoted(const std::string& word) {
  // Built up in steps: GCC 12 at -O3 warns falsely about "'" + s + "'".
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

void DecryptProcessTest::SetUp() {
  std::string pattern =
      (fs::temp_directory_path() / "decrypt-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  dir_ = root_ / "work";
  fs::create_directory(dir_);
}

void DecryptProcessTest::TearDown() {
  std::error_code ec;
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

Outcome DecryptProcessTest::Run(const Launch& launch) const {
  const fs::path out = root_ / "stdout";
  const fs::path err = root_ / "stderr";
  std::string exports;
  for (const auto& [name, value] : launch.env) {
    exports += "export " + name + "=" + Quoted(value) + "; ";
  }
  const std::string command =
      "cd " + Quoted(dir_.string()) + " && " + exports + launch.setup +
      " exec " + launch.launcher + " " DECRYPT_EMULATOR " " DECRYPT_BINARY " " +
      launch.args + " " +
      launch.stdout_to.value_or("> " + Quoted(out.string())) + " 2> " +
      Quoted(err.string());
  // timeout(1) stops a hung program, so that the test fails at once and
  // still cleans up; it exits with 124 then. The command goes to sh as one
  // quoted word.
  const int raw =
      std::system(("timeout -k 5 " + std::to_string(launch.time_limit) +
                   " sh -c " + Quoted(command))
                      .c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  if (status == kTimedOut || status == kKilledAfterTimeOut) {
    ADD_FAILURE() << "the program ran over its " << launch.time_limit
                  << " s time limit and was stopped";
    return {-1, ReadFile(out), ReadFile(err)};
  }
  return {status, ReadFile(out), ReadFile(err)};
}

std::optional<std::string> DecryptProcessTest::Unprivileged() const {
  if (geteuid() != 0) return "";
  if (!fs::exists("/usr/bin/setpriv")) return std::nullopt;
  fs::permissions(root_, fs::perms::all);
  fs::permissions(dir_, fs::perms::all);
  return "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
}

}  // namespace decrypt
