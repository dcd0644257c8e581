// Test support: runs the decrypt program as a process in a fresh temporary
// folder and collects its exit status, standard output and standard error.
//
// DecryptProcessTest owns the folder: it is made before each test and
// removed, with everything in it, after. The program under test is the one
// the build made (DECRYPT_BINARY), run under the build's emulator in a cross
// build (DECRYPT_EMULATOR).

#ifndef DECRYPT_APP_PROCESS_TEST_SUPPORT_H_
#define DECRYPT_APP_PROCESS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace decrypt {

// What one run of the program did.
struct Outcome {
  int status;       // exit status, or -1 when the program did not exit
  std::string out;  // standard output
  std::string err;  // standard error
};

// How to start the program: shell text run before it (limits, traps), a
// command it runs under, its arguments, variables added to its environment,
// where its output goes, and how many seconds it may take before it is
// stopped as hung.
struct Launch {
  std::string setup{};
  std::string launcher{};
  std::string args{};
  std::vector<std::pair<std::string, std::string>> env{};
  std::optional<std::string> stdout_to{};
  int time_limit = 10;
};

// The whole content of a file, as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file's content with bytes, creating it when missing.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// Quotes a path or a word for the shell.
std::string Quoted(const std::string& word);

// A fresh folder to run the program in, with its captured output beside it.
class DecryptProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // decrypt.txt and decrypted.txt in the folder the program runs in.
  std::filesystem::path input() const { return dir_ / "decrypt.txt"; }
  std::filesystem::path output() const { return dir_ / "decrypted.txt"; }

  // Runs the program in the folder and collects what it did. A run over its
  // time limit is stopped, fails the test and has status -1.
  Outcome Run(const Launch& launch = Launch()) const;

  // A launcher under which file modes bind the program: none for an ordinary
  // user; for root, which ignores them, setpriv running it as nobody in
  // folders opened up to everyone. Empty when neither is possible.
  std::optional<std::string> Unprivileged() const;

  std::filesystem::path root_;  // the temporary folder, removed after
  std::filesystem::path dir_;   // root_/work, where the program runs
};

}  // namespace decrypt

#endif  // DECRYPT_APP_PROCESS_TEST_SUPPORT_H_
