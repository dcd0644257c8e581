// Runs the decrypt program with one of its system calls made to fail, as a
// failing or full disk makes them fail, and pins what it does then: its exit
// status, what it says on standard output and standard error, and what
// decrypted.txt holds afterwards.
//
// The failures come from the fault-injection library (fault_injection.cc),
// preloaded into the program. Where preloading cannot work the tests skip,
// saying why: on systems other than Linux, and for a program linked
// statically, which has no dynamic loader to preload anything.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/process_test_support.h"
#include "restore/pair_swapper.h"

#if defined(__linux__)
#include <elf.h>

#include <fstream>
#endif

namespace decrypt {
namespace {

namespace fs = std::filesystem;

// The program reads its input this many bytes at a time.
constexpr std::size_t kBlockSize = std::size_t{256} << 10;

#if defined(__linux__)
// Whether the ELF program in file, of the class whose headers are given,
// asks for a dynamic loader (has a PT_INTERP program header); nullopt when it
// cannot be read as one.
template <typename Header, typename ProgramHeader>
std::optional<bool> HasInterpreter(std::ifstream& file) {
  Header header{};
  if (!file.seekg(0).read(reinterpret_cast<char*>(&header), sizeof(header))) {
    return std::nullopt;
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ProgramHeader program{};
    file.seekg(static_cast<std::streamoff>(
        header.e_phoff + i * std::size_t{header.e_phentsize}));
    if (!file.read(reinterpret_cast<char*>(&program), sizeof(program))) {
      return std::nullopt;
    }
    if (program.p_type == PT_INTERP) return true;
  }
  return false;
}

// The same for the program at path, of either class.
std::optional<bool> HasInterpreter(const char* path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  if (!file.read(reinterpret_cast<char*>(ident), EI_NIDENT)) {
    return std::nullopt;
  }
  if (ident[EI_CLASS] == ELFCLASS64) {
    return HasInterpreter<Elf64_Ehdr, Elf64_Phdr>(file);
  }
  return HasInterpreter<Elf32_Ehdr, Elf32_Phdr>(file);
}
#endif

// Why the fault-injection library cannot be preloaded into the program
// under test; nullopt when it can.
std::optional<std::string> WhyFaultsCannotBeInjected() {
#if defined(__linux__)
  if (sizeof(DECRYPT_FAULT_LIBRARY) == 1) {
    return "this build made no fault-injection library";
  }
  const std::optional<bool> dynamic = HasInterpreter(DECRYPT_BINARY);
  if (!dynamic) return "cannot read " DECRYPT_BINARY " as an ELF program";
  if (!*dynamic) {
    return "the program is linked statically: no dynamic loader preloads "
           "the fault-injection library into it";
  }
  return std::nullopt;
#else
  return "faults are injected by preloading a library, which only Linux's "
         "dynamic loader does here";
#endif
}

// What LD_PRELOAD must hold for the fault-injection library to come into the
// program: the library, after the runtime of GCC's AddressSanitizer where
// the program was built with it (the tests are built as the program is),
// since that runtime, a library of its own there, must come first.
std::string Preloaded() {
  const char* const library = DECRYPT_FAULT_LIBRARY;
#if defined(__linux__)
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path != std::string::npos &&
        line.find("/libasan.so", path) != std::string::npos) {
      return line.substr(path) + ":" + library;
    }
  }
#endif
  return library;
}

// A call that fails: the kind (as fault_injection.cc names them), the file it
// fails on, how many such calls on that file succeed first, and the errno.
struct Fault {
  const char* call;
  const char* file;
  int after;
  int error;
};

// Letters without whitespace, so that the restored text is as long as the
// input and its blocks' limits are known.
std::string Letters(std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

class DecryptFaultTest : public DecryptProcessTest {
 protected:
  void SetUp() override {
    DecryptProcessTest::SetUp();
    if (const auto why = WhyFaultsCannotBeInjected()) GTEST_SKIP() << *why;
  }

  // Runs the program with the library preloaded and told about fault, and
  // about second when given. Under an emulator Run() gives the variables to
  // the emulated program alone: the emulator itself must not preload a
  // library built for another processor.
  Outcome RunWithFault(const Fault& fault,
                       const std::optional<Fault>& second = {}) const {
    return Run(FaultLaunch(fault, second));
  }

  // Runs the program with fault on a result large enough for its read-back
  // buffer to be offered for huge pages, and expects the run to succeed.
  void ExpectALargeRunUnchangedBy(const Fault& fault) const {
    const std::string text = Letters((std::size_t{5} << 20) + 1);
    WriteFile(input(), text);
    const Outcome outcome = RunWithFault(fault);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string restored = RestorePlain(text);
    EXPECT_TRUE(outcome.out == restored + "\n");
    EXPECT_TRUE(ReadFile(output()) == restored);
  }

  // The launch that RunWithFault runs.
  static Launch FaultLaunch(const Fault& fault,
                            const std::optional<Fault>& second = {}) {
    Launch launch;
    launch.env = {{"LD_PRELOAD", Preloaded()}};
    const auto tell = [&launch](const char* prefix, const Fault& f) {
      const std::string p = prefix;
      launch.env.insert(launch.env.end(),
                        {{p + "CALL", f.call},
                         {p + "FILE", f.file},
                         {p + "AFTER", std::to_string(f.after)},
                         {p + "ERRNO", std::to_string(f.error)}});
    };
    tell("DECRYPT_FAULT_", fault);
    if (second) tell("DECRYPT_FAULT2_", *second);
    return launch;
  }
};

TEST_F(DecryptFaultTest, EachFailureIsReportedAndLeavesTheOutputAsExpected) {
  const std::string older = "an older, longer result";
  // What cutting it to size would have removed, after the new result "ba".
  const std::string not_cut = std::string(older).replace(0, 2, "ba");
  // Two blocks and a bit; the first block restores whole.
  const std::string two_blocks = Letters(2 * kBlockSize + 1000);
  // A first block of an odd number of characters, whose last one waits for
  // its partner in the second block.
  const std::string odd_first =
      std::string(1, ' ').append(Letters(kBlockSize - 1)).append(Letters(999));
  // The new file cannot be made: the folder takes none, so the result is
  // written in place.
  const Fault no_new_file = {"create", "", 0, EACCES};
  struct Case {
    const char* name;
    Fault fault;
    std::optional<Fault> second;
    std::string input;
    std::optional<std::string> output_before;
    int status;
    std::string out;
    std::string err;
    std::string output_after;
  };
  const Case cases[] = {
      {"the first read of the input",
       {"read", "decrypt.txt", 0, EIO},
       {},
       "ab cd",
       "keep me",
       1,
       kCannotOpenInput,
       "",
       "keep me"},
      {"a read in the middle of the input",
       {"read", "decrypt.txt", 1, EIO},
       {},
       odd_first,
       older,
       1,
       kCannotOpenInput,
       "",
       older},
      {"a read in the middle of the input, with no older result",
       {"read", "decrypt.txt", 1, EIO},
       {},
       odd_first,
       std::nullopt,
       1,
       kCannotOpenInput,
       "",
       ""},
      {"creating the output",
       {"open", "decrypted.txt", 0, EACCES},
       {},
       "ab",
       std::nullopt,
       1,
       "",
       "decrypt: cannot open decrypted.txt: Permission denied\n",
       ""},
      {"opening the new result to read it back",
       {"open", "decrypted.txt", 1, EACCES},
       {},
       "ab",
       "keep me",
       1,
       "",
       "decrypt: cannot read back decrypted.txt: Permission denied\n",
       "ba"},
      {"the write of a small result",
       {"write", "decrypted.txt", 0, ENOSPC},
       {},
       "ab cd",
       older,
       1,
       "",
       "decrypt: cannot write decrypted.txt: No space left on device\n",
       older},
      {"the write of a second block",
       {"write", "decrypted.txt", 1, EIO},
       {},
       two_blocks,
       older,
       1,
       "",
       "decrypt: cannot write decrypted.txt: Input/output error\n",
       older},
      {"a failed write ends the restoring: a later read is not reached",
       {"write", "decrypted.txt", 0, EFBIG},
       Fault{"read", "decrypt.txt", 1, EIO},
       two_blocks,
       older,
       1,
       "",
       "decrypt: cannot write decrypted.txt: File too large\n",
       older},
      {"making the new file on a full disk",
       {"create", "", 0, ENOSPC},
       {},
       "ab",
       older,
       1,
       "",
       "decrypt: cannot write decrypted.txt: No space left on device\n",
       older},
      {"no unnamed files: a named one takes the result's place",
       {"tmpfile", "", 0, EOPNOTSUPP},
       {},
       "ab cd",
       older,
       0,
       "badc\n",
       "",
       "badc"},
      {"a folder that takes no new file: written in place",
       no_new_file,
       {},
       "ab cd",
       older,
       0,
       "badc\n",
       "",
       "badc"},
      {"cutting the output to size, in place", no_new_file,
       Fault{"truncate", "decrypted.txt", 0, EIO}, "ab", older, 1, "",
       "decrypt: cannot truncate decrypted.txt: Input/output error\n", not_cut},
      {"giving the unnamed new file its name",
       {"link", "decrypted.txt", 0, EIO},
       {},
       "ab",
       older,
       1,
       "",
       "decrypt: cannot replace decrypted.txt: Input/output error\n",
       older},
      {"renaming the new file over the result",
       {"rename", "decrypted.txt", 0, EIO},
       {},
       "ab",
       older,
       1,
       "",
       "decrypt: cannot replace decrypted.txt: Input/output error\n",
       older},
      {"renaming the named new file over the result",
       {"rename", "decrypted.txt", 0, EIO},
       Fault{"tmpfile", "", 0, EOPNOTSUPP},
       "ab",
       older,
       1,
       "",
       "decrypt: cannot replace decrypted.txt: Input/output error\n",
       older},
      {"moving back to the start of the output",
       {"seek", "decrypted.txt", 0, EIO},
       {},
       "ab cd",
       older,
       1,
       "",
       "decrypt: cannot read back decrypted.txt: Input/output error\n",
       "badc"},
      {"reading the output back",
       {"read", "decrypted.txt", 0, EIO},
       {},
       "ab cd",
       older,
       1,
       "",
       "decrypt: cannot read back decrypted.txt: Input/output error\n",
       "badc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(output());
    if (c.output_before) WriteFile(output(), *c.output_before);
    WriteFile(input(), c.input);
    const Outcome outcome = RunWithFault(c.fault, c.second);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_TRUE(ReadFile(output()) == c.output_after)
        << "decrypted.txt holds " << ReadFile(output()).size()
        << " bytes, expected " << c.output_after.size();
    EXPECT_EQ(Strays(), "");
  }
}

// Where the new file has a name (no unnamed files here), a run stopped by a
// signal in the middle removes it and leaves the older result as it was.
TEST_F(DecryptFaultTest, AnInterruptedRunRemovesItsNamedNewFile) {
#ifndef _WIN32                            // the fixture skips elsewhere
  const std::string older(3 << 20, 'o');  // longer than what is written
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove(input());
    WriteFile(output(), older);
    const EndlessInput endless(input(), std::size_t{1} << 20);
    Launch launch = FaultLaunch({"tmpfile", "", 0, EOPNOTSUPP});
    launch.signal = signal_number;
    launch.signal_after_ms = 500;
    const Outcome outcome = Run(launch);
    EXPECT_EQ(outcome.signal, signal_number);
    EXPECT_TRUE(ReadFile(output()) == older);
    EXPECT_EQ(Strays(), "");
  }
#endif
}

// The huge-page hint is only a hint: a kernel that refuses it changes nothing
// but the speed.
TEST_F(DecryptFaultTest, ARefusedHugePageHintChangesNothing) {
  ExpectALargeRunUnchangedBy({"madvise", "", 0, EINVAL});
}

// Where memory aligned to huge pages cannot be had (a 32-bit address space
// holds a plain array of 2 GiB, but not one with room to align it), the
// read-back buffer is a plain one.
TEST_F(DecryptFaultTest, ARefusedAlignedAllocationFallsBackToAPlainOne) {
  if (kAddressSanitized) {
    GTEST_SKIP() << "the AddressSanitizer's runtime allocates aligned memory "
                    "itself, before the fault-injection library is asked";
  }
  ExpectALargeRunUnchangedBy({"aligned", "", 0, ENOMEM});
}

}  // namespace
}  // namespace decrypt
