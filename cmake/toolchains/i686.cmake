# What the i686 cross build needs beyond the shared settings of
# linux-cross.cmake, which includes this: qemu-i386 hangs in the child of
# fork in a dynamically linked program, so the test programs are linked
# statically.
set(DECRYPT_STATIC_TESTS ON)
