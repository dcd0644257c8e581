# Cross build for 32-bit ARM Linux, ARMv7 with hardware floating point
# (g++-arm-linux-gnueabihf, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(DECRYPT_QEMU qemu-arm-static)
set(DECRYPT_DEB_ARCHITECTURE armhf)
# ARM's exception tables call into libgcc_s through GCC_3.5 symbols.
set(DECRYPT_DEB_DEPENDS
  "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 10.2)")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
