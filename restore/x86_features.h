// What an x86-64 processor offers of the instructions the vector kernels
// use, and which kernel sets a processor with given features can run
// (x86-64 builds only).
//
// The processor is asked once, in one place (ThisProcessorFeatures); the
// decisions are plain functions of the features it reported, so that they
// can be checked for processors other than the one at hand, such as those
// with AVX-512 F and BW but without VBMI2, where the AVX-512 kernels would
// die of an illegal instruction.

#ifndef DECRYPT_RESTORE_X86_FEATURES_H_
#define DECRYPT_RESTORE_X86_FEATURES_H_

namespace decrypt {

// The instruction set extensions the kernels need, each as the processor
// reports it (and the operating system enables it).
struct X86Features {
  bool popcnt = false;       // POPCNT
  bool avx2 = false;         // AVX2
  bool avx512f = false;      // AVX-512 Foundation
  bool avx512bw = false;     // AVX-512 Byte and Word
  bool avx512vbmi2 = false;  // AVX-512 VBMI2, with the byte compress
};

// The features of the processor running the program.
X86Features ThisProcessorFeatures();

// Whether a processor with features f runs the AVX2 kernels.
bool RunsAvx2Kernels(const X86Features& f);

// Whether a processor with features f runs the AVX-512 VBMI2 kernels.
bool RunsAvx512Vbmi2Kernels(const X86Features& f);

// Whether the processor running the program runs the AVX2 kernels.
bool HasAvx2();

// Whether the processor running the program runs the AVX-512 VBMI2 kernels.
bool HasAvx512Vbmi2();

}  // namespace decrypt

#endif  // DECRYPT_RESTORE_X86_FEATURES_H_
