# Cross build for 32-bit x86 Linux (its row of cmake/processors.txt names the
# rest). qemu-i386 hangs in the child of fork in a dynamically linked
# program, so the test programs are linked statically.
set(DECRYPT_STATIC_TESTS ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
