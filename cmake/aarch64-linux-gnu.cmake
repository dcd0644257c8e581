# Cross build for 64-bit ARM Linux (g++-aarch64-linux-gnu, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DECRYPT_QEMU qemu-aarch64-static)
set(DECRYPT_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
