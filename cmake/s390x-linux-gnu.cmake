# Cross build for IBM Z Linux, s390x, big-endian
# (g++-s390x-linux-gnu, qemu-user-static).
set(DECRYPT_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DECRYPT_QEMU qemu-s390x-static)
set(DECRYPT_DEB_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
