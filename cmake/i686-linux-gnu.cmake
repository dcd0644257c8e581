# Cross build for 32-bit x86 Linux (g++-i686-linux-gnu, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DECRYPT_QEMU qemu-i386-static)
set(DECRYPT_DEB_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
