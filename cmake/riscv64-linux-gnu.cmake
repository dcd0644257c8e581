# Cross build for 64-bit RISC-V Linux (g++-riscv64-linux-gnu, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(DECRYPT_QEMU qemu-riscv64-static)
set(DECRYPT_DEB_ARCHITECTURE riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
