# Cross build for 32-bit ARM Linux, ARMv7 with hardware floating point
# (g++-arm-linux-gnueabihf, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(DECRYPT_QEMU qemu-arm-static)
set(DECRYPT_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
