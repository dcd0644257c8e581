// Tests FaultyFileSystem itself: that a step or a call fails from the one it
// is told on, that writes are cut, and that an act comes once, just before
// its step or call, so that a fault test cannot pass by failing nothing.

#include "app/testing/faulty_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

class FaultyFileSystemTest : public DecryptProcessTest {
 protected:
  void SetUp() override {
    DecryptProcessTest::SetUp();
    before_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(before_);
    DecryptProcessTest::TearDown();
  }

  fs::path before_;  // the working folder before the test
};

TEST_F(FaultyFileSystemTest, AStepFailsFromItsNthCallOn) {
  WriteFile("decrypt.txt", "abcdef");
  FaultyFileSystem files;
  files.FailStep(Step::kRead, 2, FileStatus::Errno(Action::kReadInput, EIO));
  std::unique_ptr<InputFile> input;
  ASSERT_TRUE(files.OpenInput("decrypt.txt", input).ok());
  char byte = 0;
  std::size_t got = 0;
  EXPECT_TRUE(input->Read(&byte, 1, got).ok());
  EXPECT_EQ(got, 1U);
  EXPECT_TRUE(input->Read(&byte, 1, got).ok());
  for (int later = 0; later < 2; ++later) {
    const FileStatus failed = input->Read(&byte, 1, got);
    EXPECT_EQ(failed.error(), std::errc::io_error);
    EXPECT_EQ(failed.action(), Action::kReadInput);
    EXPECT_EQ(got, 0U);
  }
}

TEST_F(FaultyFileSystemTest, WritesAreCutAndActsComeOnceBeforeTheirStep) {
  WriteFile("decrypted.txt", "older");
  FaultyFileSystem files;
  files.WriteAtMost(2);
  int acts = 0;
  bool there_when_begun = false;
  files.BeforeStep(Step::kBegin, [&] {
    ++acts;
    there_when_begun = fs::exists("decrypted.txt");
  });
  std::unique_ptr<ResultFile> result;
  ASSERT_TRUE(files.OpenResult("decrypted.txt", result).ok());
  EXPECT_EQ(acts, 0);
  ASSERT_TRUE(result->Begin().ok());
  EXPECT_EQ(acts, 1);
  EXPECT_TRUE(there_when_begun);
  std::size_t done = 0;
  ASSERT_TRUE(result->Write("abcde", 5, done).ok());
  EXPECT_EQ(done, 2U);
  ASSERT_TRUE(result->Write("cde", 3, done).ok());
  ASSERT_TRUE(result->Write("e", 1, done).ok());
  ASSERT_TRUE(result->Keep().ok());
  ASSERT_TRUE(result->Commit().ok());
  EXPECT_EQ(acts, 1);
  EXPECT_EQ(ReadFile("decrypted.txt"), "abcde");
}

#ifdef __linux__
TEST_F(FaultyFileSystemTest, ACallInsideAStepFailsFromItsNthOn) {
  FaultyFileSystem files;
  files.FailCall("tmpfile", 0, EOPNOTSUPP);
  std::string named;
  files.BeforeCall("create", [&](const std::string& name) { named = name; });
  std::unique_ptr<ResultFile> result;
  ASSERT_TRUE(files.OpenResult("decrypted.txt", result).ok());
  ASSERT_TRUE(result->Begin().ok());
  EXPECT_EQ(files.CallsOf("tmpfile"), 1);
  EXPECT_EQ(files.CallsOf("create"), 1);
  EXPECT_EQ(named.rfind(".decrypted.txt.", 0), 0U) << named;
  EXPECT_TRUE(fs::exists(named));
  result.reset();  // never committed: the named new file goes
  EXPECT_FALSE(fs::exists(named));
  EXPECT_FALSE(fs::exists("decrypted.txt"));
}
#endif

}  // namespace
}  // namespace decrypt
