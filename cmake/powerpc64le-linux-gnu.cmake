# Cross build for 64-bit POWER Linux, little-endian
# (g++-powerpc64le-linux-gnu, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(DECRYPT_QEMU qemu-ppc64le-static)
set(DECRYPT_DEB_ARCHITECTURE ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
