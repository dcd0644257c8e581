// RunChild on Windows: CreateProcess with inherited handles for the files
// and a changed environment block when variables are added, then a wait that
// looks at the output files' sizes every few milliseconds; the limits,
// signals and other users of the POSIX one (child_process-posix.cc) have no
// counterpart here and are refused.

#include <windows.h>

#include <cstring>
#include <string>

#include "app/testing/child_process.h"

namespace decrypt {
namespace {

// One argument as the C runtime splits a command line back into them: in
// quotes, with the backslashes before a quote, and before the closing quote,
// doubled.
std::string QuotedArgument(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

// Whether the environment entry "NAME=value" is the variable name; names
// are compared without regard to case, as Windows does.
bool Names(const char* entry, const std::string& name) {
  return _strnicmp(entry, name.c_str(), name.size()) == 0 &&
         entry[name.size()] == '=';
}

// This process's environment with vars added, replacing those of the same
// name, as CreateProcess takes it: "NAME=value" strings, each ending in NUL,
// and one more NUL.
std::string EnvironmentBlock(
    const std::vector<std::pair<std::string, std::string> >& vars) {
  std::string block;
  char* const inherited = GetEnvironmentStringsA();
  for (const char* entry = inherited; *entry != '\0';
       entry += std::strlen(entry) + 1) {
    bool replaced = false;
    for (const auto& var : vars) replaced = replaced || Names(entry, var.first);
    if (!replaced) block.append(entry, std::strlen(entry) + 1);
  }
  FreeEnvironmentStringsA(inherited);
  for (const auto& [name, value] : vars) {
    block.append(name).append("=").append(value);
    block += '\0';
  }
  block += '\0';
  return block;
}

// A handle the child inherits: path opened for reading, or created afresh
// for writing.
HANDLE Inheritable(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return CreateFileA(
      path.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
      write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Failed(const char* what) {
  return std::string(what) + " failed with Windows error " +
         std::to_string(GetLastError());
}

// How a wait for the child ended.
enum class Waited { kEnded, kTimedOut, kTooMuchOutput };

// Waits for the child to end, looking at its output files every few
// milliseconds; kills it at its time limit or past its output limit.
Waited Wait(HANDLE process, const ChildSpec& spec) {
  constexpr DWORD kPollMs = 5;
  const ULONGLONG deadline =
      GetTickCount64() + static_cast<ULONGLONG>(spec.time_limit) * 1000;
  while (WaitForSingleObject(process, kPollMs) == WAIT_TIMEOUT) {
    Waited why = Waited::kEnded;
    if (HoldsMoreThan(spec.stdout_path, spec.output_limit) ||
        HoldsMoreThan(spec.stderr_path, spec.output_limit)) {
      why = Waited::kTooMuchOutput;
    } else if (GetTickCount64() >= deadline) {
      why = Waited::kTimedOut;
    }
    if (why != Waited::kEnded) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, INFINITE);
      return why;
    }
  }
  return Waited::kEnded;
}

}  // namespace

std::string WhyNoRunWithoutProc() { return "Windows has no /proc"; }

ChildExit RunChild(const ChildSpec& spec) {
  if (spec.file_size_limit || spec.memory_limit || spec.stack_limit ||
      spec.open_files_limit || spec.signal != 0 || spec.as_nobody ||
      spec.user || !spec.ignored_signals.empty() || spec.stdin_closed ||
      spec.without_proc || spec.in_process) {
    return {.error =
                "limits, signals, another user, a closed standard input, no "
                "/proc or a run in process, on Windows"};
  }
  std::string command_line;
  for (const std::string& word : spec.command) {
    if (!command_line.empty()) command_line += ' ';
    command_line += QuotedArgument(word);
  }
  std::string environment;
  if (!spec.env.empty()) environment = EnvironmentBlock(spec.env);

  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = Inheritable("NUL", false);
  startup.hStdOutput = Inheritable(spec.stdout_path, true);
  startup.hStdError = Inheritable(spec.stderr_path, true);
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                     spec.env.empty() ? nullptr : environment.data(),
                     spec.folder.string().c_str(), &startup, &process) != 0;
  ChildExit result;
  if (!started) result.error = Failed("CreateProcess");
  for (HANDLE handle :
       {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) return result;

  switch (Wait(process.hProcess, spec)) {
    case Waited::kEnded: {
      DWORD code = 0;
      if (GetExitCodeProcess(process.hProcess, &code) != 0) {
        result.status = static_cast<int>(code);
      } else {
        result.error = Failed("GetExitCodeProcess");
      }
      break;
    }
    case Waited::kTimedOut:
      result.timed_out = true;
      break;
    case Waited::kTooMuchOutput:
      result.too_much_output = true;
      break;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace decrypt
