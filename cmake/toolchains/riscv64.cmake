# Cross build for Linux on this processor (its row of cmake/processors.txt
# names the triplet, the qemu program and the Debian architecture).
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
