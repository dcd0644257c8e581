# Cross build for 32-bit ARM Linux, ARMv7 with hardware floating point (its
# row of cmake/processors.txt names the rest).
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
