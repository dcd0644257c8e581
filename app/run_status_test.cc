/*
 * Checks each factory from one table: its exact report text, whether ok() holds, and where the
 * report goes.
 */
#include "app/run_status.h"

#include <gtest/gtest.h>

namespace decrypt {
namespace {

// Each kind of report, as the program prints it.
TEST(RunStatusTest, ReportsEachKindOfFailureOnOneLine) {
  struct Case {
    RunStatus status;
    const char* report;
    // Defaults to false, so only the CannotOpenInput case has to set it.
    bool on_standard_output = false;
  };
  const Case cases[] = {
      {.status = RunStatus(), .report = ""},
      {.status = RunStatus::Failed("cannot write", "decrypted.txt",
                                   "No space left on device"),
       .report =
           "decrypt: cannot write decrypted.txt: No space left on device"},
      {.status =
           RunStatus::Failed("cannot write standard output", "", "Broken pipe"),
       .report = "decrypt: cannot write standard output: Broken pipe"},
      {.status = RunStatus::CannotHold("a block of decrypt.txt", 262145),
       .report = "decrypt: cannot hold a block of decrypt.txt in memory "
                 "(262145 bytes)"},
      {.status = RunStatus::CannotOpenInput(),
       .report = "File could not be opened",
       .on_standard_output = true},
  };
  for (const Case& c : cases) {
    // The expected text labels any failure; the success case is traced with an empty label.
    SCOPED_TRACE(c.report);
    // An empty expected report marks the one success case, so ok() must be true exactly where the
    // report is empty.
    EXPECT_EQ(c.status.ok(), *c.report == '\0');
    EXPECT_EQ(c.status.Report(), c.report);
    EXPECT_EQ(c.status.on_standard_output(), c.on_standard_output);
  }
}

}  // namespace
}  // namespace decrypt
