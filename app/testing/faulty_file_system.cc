// See faulty_file_system.h.

#include "app/testing/faulty_file_system.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace decrypt {
namespace {

// The input, its reads asked of faults first.
class FaultyInput final : public InputFile {
 public:
  // Wraps an opened input so that each read first passes through the faults' Enter for the read
  // step.
  FaultyInput(FaultyFileSystem& faults, std::unique_ptr<InputFile> input)
      : faults_(faults), input_(std::move(input)) {}

  FileStatus Read(char* data, std::size_t n, std::size_t& got) override {
    // Zeroed first so a read failed by a fault reports no bytes taken.
    got = 0;
    if (FileStatus fault = faults_.Enter(Step::kRead); !fault.ok()) {
      return fault;
    }
    return input_->Read(data, n, got);
  }

 private:
  FaultyFileSystem& faults_;
  std::unique_ptr<InputFile> input_;
};

// The result, each step asked of faults first.
class FaultyResult final : public ResultFile {
 public:
  FaultyResult(FaultyFileSystem& faults, std::unique_ptr<ResultFile> result)
      : faults_(faults), result_(std::move(result)) {}

  // Each step asks Enter first; when a fault is due, the wrapped result's step never runs.
  FileStatus Begin() override {
    return Step(Step::kBegin, [&] { return result_->Begin(); });
  }
  FileStatus Write(const char* data, std::size_t n,
                   std::size_t& done) override {
    // Zeroed so a failed write reports nothing written. Cut caps the bytes the real write is
    // given: with at_most_ 1000, a 4096-byte write is offered 1000.
    done = 0;
    return Step(Step::kWrite,
                [&] { return result_->Write(data, faults_.Cut(n), done); });
  }
  FileStatus Keep() override {
    return Step(Step::kKeep, [&] { return result_->Keep(); });
  }
  FileStatus Commit() override {
    return Step(Step::kCommit, [&] { return result_->Commit(); });
  }
  FileStatus ReadBack(char* data, std::size_t n, std::size_t& got) override {
    got = 0;
    return Step(Step::kReadBack,
                [&] { return result_->ReadBack(data, n, got); });
  }

 private:
  // The step, unless faults fail it.
  template <typename Make>
  FileStatus Step(decrypt::Step step, Make make) {
    if (FileStatus fault = faults_.Enter(step); !fault.ok()) return fault;
    return make();
  }

  FaultyFileSystem& faults_;
  std::unique_ptr<ResultFile> result_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem() : system_(SystemFileSystemWith(*this)) {}

FaultyFileSystem::~FaultyFileSystem() = default;

void FaultyFileSystem::FailStep(Step step, int after,
                                const FileStatus& status) {
  // Replaces any earlier fault for this step and restarts its count at zero.
  step_faults_[step] = Fault{after, status, 0};
}

void FaultyFileSystem::FailCall(const std::string& call, int after, int error) {
  // Only the error number is used where call faults are consulted, since Before returns
  // status.error().value().
  call_faults_[call] =
      Fault{after,
            FileStatus(Action::kOpen,
                       std::error_code(error, std::generic_category())),
            0};
}

void FaultyFileSystem::BeforeStep(Step step, std::function<void()> act) {
  // Replaces any action already set for this step; Enter runs it once.
  before_step_[step] = std::move(act);
}

void FaultyFileSystem::BeforeCall(const std::string& call,
                                  std::function<void(const std::string&)> act) {
  before_call_[call] = std::move(act);
}

// Zero for a call never made; failed calls are counted too, since Before counts before it checks
// faults.
int FaultyFileSystem::CallsOf(const std::string& call) const {
  const auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

FileStatus FaultyFileSystem::OpenInput(const std::string& name,
                                       std::unique_ptr<InputFile>& file) {
  if (FileStatus fault = Enter(Step::kOpenInput); !fault.ok()) return fault;
  std::unique_ptr<InputFile> input;
  const FileStatus opened = system_->OpenInput(name, input);
  // On failure the out parameter is left as it was and the status is passed back unchanged.
  if (opened.ok())
    file = std::make_unique<FaultyInput>(*this, std::move(input));
  return opened;
}

FileStatus FaultyFileSystem::OpenResult(const std::string& name,
                                        std::unique_ptr<ResultFile>& file) {
  if (FileStatus fault = Enter(Step::kOpenResult); !fault.ok()) return fault;
  std::unique_ptr<ResultFile> result;
  const FileStatus opened = system_->OpenResult(name, result);
  if (opened.ok()) {
    file = std::make_unique<FaultyResult>(*this, std::move(result));
  }
  return opened;
}

FileStatus FaultyFileSystem::Enter(Step step) {
  if (const auto act = before_step_.find(step); act != before_step_.end()) {
    // Moved out and erased before it runs, so it runs only once, even if it leads back into Enter
    // for the same step.
    const std::function<void()> once = std::move(act->second);
    before_step_.erase(act);
    once();
  }
  const auto fault = step_faults_.find(step);
  // Every entry counts. With after 2, the first two entries pass (seen 0, then 1), and the third
  // and every later one return the status.
  if (fault == step_faults_.end() ||
      fault->second.seen++ < fault->second.after) {
    return {};
  }
  return fault->second.status;
}

std::size_t FaultyFileSystem::Cut(std::size_t n) const {
  // at_most_ 0 means no cap.
  return at_most_ == 0 ? n : std::min(n, at_most_);
}

int FaultyFileSystem::Before(const char* call, const std::string& name) {
  // The call is counted before its action or fault, so CallsOf includes calls that fail.
  ++calls_[call];
  if (const auto act = before_call_.find(call); act != before_call_.end()) {
    const std::function<void(const std::string&)> once = std::move(act->second);
    before_call_.erase(act);
    once(name);
  }
  const auto fault = call_faults_.find(call);
  if (fault == call_faults_.end() ||
      fault->second.seen++ < fault->second.after) {
    return 0;
  }
  // A nonzero errno value means the call fails; 0 lets it through.
  return fault->second.status.error().value();
}

}  // namespace decrypt
