// Tests of the run within this process (RunDecryption), for what a run of
// the program cannot be made to meet on demand: memory running out part way.

#include "app/decrypt_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>

#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// A stream buffer that has no memory left: every write throws bad_alloc.
class OutOfMemoryBuf : public std::streambuf {
 protected:
  int_type overflow(int_type /*c*/) override { throw std::bad_alloc(); }
  std::streamsize xsputn(const char* /*s*/, std::streamsize /*n*/) override {
    throw std::bad_alloc();
  }
};

class DecryptRunTest : public DecryptProcessTest {
 protected:
  // Runs the job in dir_, as the program does in its working directory.
  int RunHere(std::ostream& out, std::ostream& err) const {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const int status = RunDecryption(out, err);
    fs::current_path(before);
    return status;
  }
};

// Memory that runs out while the result is shown ends the run with status
// 1 and its message, never as a success; the result is in place.
TEST_F(DecryptRunTest, MemoryRunningOutWhileShowingIsAFailure) {
  WriteFile(input(), "ab cd");
  OutOfMemoryBuf no_memory;
  std::ostream out(&no_memory);
  out.exceptions(std::ios::badbit);  // what the buffer throws reaches the run
  std::ostringstream err;
  EXPECT_EQ(RunHere(out, err), 1);
  EXPECT_EQ(err.str(), "decrypt: cannot hold what the run needs in memory\n");
  EXPECT_EQ(ReadFile(output()), "badc");
  EXPECT_EQ(Strays(), "");
}

}  // namespace
}  // namespace decrypt
