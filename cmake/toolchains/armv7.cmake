# Cross build for 32-bit ARM Linux, ARMv7 with hardware floating point (its
# row of cmake/processors.txt names the rest).
# ARM's exception tables call into libgcc_s through GCC_3.5 symbols.
set(DECRYPT_DEB_DEPENDS
  "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 9)")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
