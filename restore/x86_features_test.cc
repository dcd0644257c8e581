// The x86-64 kernels' choice: which processors run which kernels, and what
// this processor reports, checked against the kernel's own account of it in
// /proc/cpuinfo rather than against the same query the program makes.

#include "restore/x86_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace decrypt {
namespace {

TEST(X86FeaturesTest, EachKernelSetRunsOnlyWhereAllItsInstructionsAre) {
  struct Case {
    const char* processor;
    X86Features features;
    bool avx2;
    bool avx512_vbmi2;
  };
  // Fields: popcnt, avx2, avx512f, avx512bw, avx512vbmi2.
  const Case cases[] = {
      {"before AVX2 (Sandy Bridge)",
       {true, false, false, false, false},
       false,
       false},
      {"AVX2 (Haswell, Zen 1 to 3)",
       {true, true, false, false, false},
       true,
       false},
      {"AVX-512 F and BW without VBMI2 (Skylake-SP, Cascade Lake)",
       {true, true, true, true, false},
       true,
       false},
      {"AVX-512 with VBMI2 (Ice Lake, Zen 4)",
       {true, true, true, true, true},
       true,
       true},
      {"everything but POPCNT", {false, true, true, true, true}, false, false},
      {"VBMI2 without BW", {true, true, true, false, true}, true, false},
      {"VBMI2 without F", {true, true, false, true, true}, true, false},
      {"nothing", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor);
    EXPECT_EQ(RunsAvx2Kernels(c.features), c.avx2);
    EXPECT_EQ(RunsAvx512Vbmi2Kernels(c.features), c.avx512_vbmi2);
  }
}

// The flags of the first processor in /proc/cpuinfo; empty when there is
// no such file or it describes no x86 processor.
std::set<std::string> CpuinfoFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string flag; words >> flag;) flags.insert(flag);
    return flags;
  }
  return {};
}

TEST(X86FeaturesTest, ThisProcessorAgreesWithProcCpuinfo) {
  const std::set<std::string> flags = CpuinfoFlags();
  if (flags.empty()) {
    GTEST_SKIP() << "no x86 flags in /proc/cpuinfo to compare with";
  }
  auto has = [&](const char* flag) { return flags.contains(flag); };
  const X86Features f = ThisProcessorFeatures();
  EXPECT_EQ(f.popcnt, has("popcnt"));
  EXPECT_EQ(f.avx2, has("avx2"));
  EXPECT_EQ(f.avx512f, has("avx512f"));
  EXPECT_EQ(f.avx512bw, has("avx512bw"));
  EXPECT_EQ(f.avx512vbmi2, has("avx512_vbmi2"));
  EXPECT_EQ(HasAvx2(), has("avx2") && has("popcnt"));
  EXPECT_EQ(HasAvx512Vbmi2(), has("avx512f") && has("avx512bw") &&
                                  has("avx512_vbmi2") && has("popcnt"));
}

}  // namespace
}  // namespace decrypt
