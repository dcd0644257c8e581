// Test support: FaultyFileSystem, the system's FileSystem with faults on
// demand, which the tests hand to RunDecryption within the test program.
//
// Between the run and the system's FileSystem it can
// - fail a chosen step (FileSystem.h's steps, Step below) from its
//   (after+1)-th call on, with a chosen FileStatus, without making it;
// - make every write write at most a few bytes, the run's writes and those
//   inside a step alike, as a pipe, a network file system or a signal may;
// - do something just before a step, once: make a name appear, vanish or
//   change, change the working folder, raise a signal.
// Through the system's CallFaults (call_faults.h) it does the same for the
// calls inside a step, by their names ("rename", "tmpfile", ...).
//
// It owns the system's FileSystem it wraps; what its opens hand out wraps
// what that one's hand out, and must not outlive it. Not thread-safe: the
// run has one thread.

#ifndef DECRYPT_APP_TESTING_FAULTY_FILE_SYSTEM_H_
#define DECRYPT_APP_TESTING_FAULTY_FILE_SYSTEM_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/call_faults.h"
#include "app/file_system.h"

namespace decrypt {

// The steps of a run's files, as FaultyFileSystem picks them.
enum class Step {
  kOpenInput,   // FileSystem::OpenInput
  kRead,        // InputFile::Read
  kOpenResult,  // FileSystem::OpenResult
  kBegin,       // ResultFile::Begin
  kWrite,       // ResultFile::Write
  kKeep,        // ResultFile::Keep
  kCommit,      // ResultFile::Commit
  kReadBack,    // ResultFile::ReadBack
};

class FaultyFileSystem : public FileSystem, private CallFaults {
 public:
  FaultyFileSystem();
  ~FaultyFileSystem() override;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // The (after+1)-th call of step and every later one fail with status.
  // REQUIRES: !status.ok().
  void FailStep(Step step, int after, const FileStatus& status);

  // The (after+1)-th call named `call` inside a step, and every later one,
  // fail with the system's code `error`.
  void FailCall(const std::string& call, int after, int error);

  // Every write writes at most n bytes (n > 0).
  void WriteAtMost(std::size_t n) { at_most_ = n; }

  // Calls act once, just before the first call of step.
  void BeforeStep(Step step, std::function<void()> act);

  // Calls act once, just before the first call named `call` inside a
  // step, with the entry of the result's folder that the call makes or
  // names ("" for none).
  void BeforeCall(const std::string& call,
                  std::function<void(const std::string& name)> act);

  // How many calls named `call` the steps made or were refused so far.
  int CallsOf(const std::string& call) const;

  FileStatus OpenInput(const std::string& name,
                       std::unique_ptr<InputFile>& file) override;
  FileStatus OpenResult(const std::string& name,
                        std::unique_ptr<ResultFile>& file) override;

  // What the wrappers of the opened files ask before each step: runs its act
  // where one waits, then returns the failure it is made to have, or
  // success to make it.
  FileStatus Enter(Step step);

  // The bytes of n that a write writes.
  std::size_t Cut(std::size_t n) const;

 private:
  // A failure from the (after+1)-th call on.
  struct Fault {
    int after = 0;
    FileStatus status;
    int seen = 0;
  };

  int Before(const char* call, const std::string& name) override;
  std::size_t AtMost(std::size_t n) override { return Cut(n); }

  std::unique_ptr<FileSystem> system_;  // the system's own, asking this
  std::map<Step, Fault> step_faults_;
  std::map<std::string, Fault> call_faults_;
  std::map<Step, std::function<void()>> before_step_;
  std::map<std::string, std::function<void(const std::string&)>> before_call_;
  std::map<std::string, int> calls_;  // calls made so far, by name
  std::size_t at_most_ = 0;           // 0: writes as asked
};

}  // namespace decrypt

#endif  // DECRYPT_APP_TESTING_FAULTY_FILE_SYSTEM_H_
