// Tests of the way the tests run a program (process_test_support.h,
// child_process.h), on a probe that shows what reached it: arguments and
// variables intact (through the emulator of a cross build, and through the
// command line that Windows passes as one string), exit status and both
// outputs collected, signal actions reset to their defaults (or ignored, as
// asked), a hung program stopped at its time limit even where it ignores
// SIGTERM, a runaway one stopped at its output limit, a file size limit
// the system cannot hold refused, and standard input closed or /proc
// missing where asked.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/process_test_support.h"

namespace decrypt {
namespace {

// What a run that the harness had to stop gave: its outcome and the one
// test failure the harness reported for it (empty where it reported none or
// several, which the test that asks then fails on).
struct Stopped {
  Outcome outcome;
  std::string failure;
};

class ChildProcessTest : public DecryptProcessTest {
 protected:
  // Runs launch, catching the failure the harness reports instead of
  // failing the test with it.
  Stopped RunToBeStopped(const Launch& launch) const;
};

Stopped ChildProcessTest::RunToBeStopped(const Launch& launch) const {
  ::testing::TestPartResultArray failures;
  Stopped stopped{};
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::
            INTERCEPT_ONLY_CURRENT_THREAD,
        &failures);
    stopped.outcome = Run(launch);
  }
  EXPECT_EQ(failures.size(), 1);
  if (failures.size() == 1) {
    stopped.failure = failures.GetTestPartResult(0).message();
  }
  return stopped;
}

// A launch of the probe with the given arguments.
Launch Probe(std::vector<std::string> args) {
  return {.args = std::move(args), .program = DECRYPT_PROBE};
}

TEST_F(ChildProcessTest, ArgumentsArriveIntact) {
  const std::vector<std::string> args = {
      "plain",  "two words", "a\"quote",    "\"quoted\"", "back\\slash",
      "end\\",  "end\\\\",   "slash\\\"qu", "tab\there",  "",
      "%PATH%", "$HOME",     "*",           "a;b&c|d",
  };
  std::vector<std::string> probe_args = {"args"};
  probe_args.insert(probe_args.end(), args.begin(), args.end());
  const Outcome outcome = Run(Probe(probe_args));
  std::string expected;
  for (const std::string& arg : args) expected += arg + kLineEnd;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(ChildProcessTest, VariablesReachTheProgram) {
  Launch launch = Probe(
      {"env", "DECRYPT_PROBE_A", "DECRYPT_PROBE_B", "DECRYPT_PROBE_UNSET"});
  launch.env = {{"DECRYPT_PROBE_A", "one"}, {"DECRYPT_PROBE_B", "two words=2"}};
  const Outcome outcome = Run(launch);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, std::string("one") + kLineEnd + "two words=2" +
                             kLineEnd + "(unset)" + kLineEnd);
}

TEST_F(ChildProcessTest, CollectsTheExitStatusAndBothOutputs) {
  for (const int status : {0, 1, 3, 255}) {
    SCOPED_TRACE(status);
    const Outcome outcome =
        Run(Probe({"exit", std::to_string(status), "a message"}));
    EXPECT_EQ(outcome.status, status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "a message");
  }
}

// A program ended by a signal did not exit: its status is never read as 0,
// so a crash after a correct result cannot pass for success.
TEST_F(ChildProcessTest, AProgramEndedByASignalIsReportedAsSuch) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows ends no program by a signal";
#else
  for (const int signal_number : {SIGTERM, SIGSEGV, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    const Outcome outcome =
        Run(Probe({"raise", std::to_string(signal_number)}));
    EXPECT_EQ(outcome.status, -1);
    EXPECT_EQ(outcome.signal, signal_number);
  }
#endif
}

TEST_F(ChildProcessTest, AHungProgramIsStoppedAtItsTimeLimit) {
  Launch launch = Probe({"hang"});
  launch.time_limit = 1;
  const Stopped stopped = RunToBeStopped(launch);
  EXPECT_EQ(stopped.outcome.status, -1);
  EXPECT_NE(stopped.failure.find("ran over its 1 s time limit"),
            std::string::npos)
      << stopped.failure;
}

// A program that writes without end is stopped once an output holds more
// than the limit, rather than filling the disk; the test fails, saying so,
// and no more than the limit is collected.
TEST_F(ChildProcessTest, ARunawayProgramIsStoppedAtItsOutputLimit) {
  constexpr std::uintmax_t kLimit = std::uintmax_t{1} << 20;
  Launch launch = Probe({"spew"});
  launch.output_limit = kLimit;
  const Stopped stopped = RunToBeStopped(launch);
  EXPECT_EQ(stopped.outcome.status, -1);
  EXPECT_EQ(stopped.outcome.out.size(), kLimit);
  EXPECT_NE(stopped.failure.find(
                "wrote more than 1048576 bytes of output and was stopped"),
            std::string::npos)
      << stopped.failure;
}

// The program starts with the signals it reacts to at their default
// actions, as from an interactive shell, even where the tests run under
// nohup or a shell that ignores them (an ignored signal stays ignored
// across exec).
TEST_F(ChildProcessTest, SignalsReachTheProgramAtTheirDefaultActions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signal actions to inherit";
#else
  constexpr int kSignals[] = {SIGXFSZ, SIGINT, SIGTERM, SIGHUP};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before[std::size(kSignals)] = {};
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &ignore, &before[i]);
  }
  const Outcome outcome = Run(Probe({"signals"}));
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &before[i], nullptr);
  }
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "default\ndefault\ndefault\ndefault\n");
#endif
}

// A hung program that ignores SIGTERM is stopped all the same: the time
// limit ends it by SIGKILL. Should the harness wait on it, the test says so
// once the probe has hung as long again as any run may, and kills it
// itself.
TEST_F(ChildProcessTest, AHungProgramIgnoringSigtermIsStoppedAtItsTimeLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no SIGTERM to ignore";
#else
  Launch launch = Probe({"hang-past-term"});
  launch.time_limit = 1;
  std::packaged_task<Outcome()> task([this, &launch] { return Run(launch); });
  std::future<Outcome> done = task.get_future();
  std::thread runner(std::move(task));
  ::testing::TestPartResultArray failures;
  bool stopped = false;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
        &failures);
    stopped = done.wait_for(std::chrono::seconds(kHungAfterSeconds)) ==
              std::future_status::ready;
  }
  if (!stopped) {
    const std::string pid = ReadFile(root_ / "stdout");
    ADD_FAILURE() << "the probe, which ignores SIGTERM, still runs "
                  << kHungAfterSeconds << " s after its time limit of 1 s";
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
  }
  runner.join();
  if (!stopped) return;
  EXPECT_EQ(done.get().status, -1);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
                .find("ran over its 1 s time limit"),
            std::string::npos)
      << failures.GetTestPartResult(0).message();
#endif
}

// A file size limit larger than the system's limits can hold (rlim_t is 32
// bits wide on 32-bit Linux) must not be cut to a smaller one, nor read as
// no limit at all: the child refuses to start.
TEST_F(ChildProcessTest, AFileSizeLimitTooLargeForTheSystemIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit";
#else
  Launch launch = Probe({"exit", "0", ""});
  launch.file_size_limit = UINTMAX_MAX;
  const Outcome outcome = Run(launch);
  EXPECT_EQ(outcome.status, 127);
  EXPECT_NE(outcome.err.find("cannot start the program: setrlimit"),
            std::string::npos)
      << outcome.err;
#endif
}

// Signals asked to be ignored start ignored, as under nohup; the others
// stay at their default actions.
TEST_F(ChildProcessTest, SignalsAskedToBeIgnoredStartIgnored) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no signal actions to inherit";
#else
  Launch launch = Probe({"signals"});
  launch.ignored_signals = {SIGHUP, SIGINT};
  const Outcome outcome = Run(launch);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "default\nignored\ndefault\nignored\n");
#endif
}

// A program started with standard input closed finds descriptor 0 closed,
// as after a shell's `<&-`; else it has one, the null device.
TEST_F(ChildProcessTest, StandardInputIsClosedWhereAsked) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows starts no program without a standard input";
#else
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "as usual");
    Launch launch = Probe({"stdin"});
    launch.stdin_closed = closed;
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, closed ? "closed\n" : "open\n");
  }
#endif
}

// A program run without /proc finds none there, while this process's own
// stays mounted: the program alone is in a mount namespace without it.
TEST_F(ChildProcessTest, AProgramRunWithoutProcFindsNone) {
  if (const std::string why = WhyNoRunWithoutProc(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  Launch launch = Probe({"proc"});
  launch.without_proc = true;
  const Outcome without = Run(launch);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out, "missing\n");
  const Outcome with = Run(Probe({"proc"}));
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out, "mounted\n");
}

}  // namespace
}  // namespace decrypt
