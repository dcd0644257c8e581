# What every cross build for Linux with Debian's cross compilers shares. A
# toolchain file per target (cmake/<triplet>.cmake) sets, then includes this:
#
#   DECRYPT_CROSS_TRIPLET     the GNU triplet: the compilers are
#                             <triplet>-gcc and <triplet>-g++ (package
#                             g++-<triplet>), the libraries /usr/<triplet>
#   CMAKE_SYSTEM_PROCESSOR    the processor, as the archive's name gives it
#   DECRYPT_QEMU              the qemu-user program that runs its programs
#                             (qemu-<name>-static, package qemu-user-static)
#   DECRYPT_DEB_ARCHITECTURE  the Debian architecture of its packages
#   DECRYPT_DEB_DEPENDS       (where needed) their dependencies, when the
#                             shared ones of cmake/Packaging.cmake are not
#                             enough for that architecture
#
# Programs built here, the tests included, run under that qemu with the
# cross libraries of /usr/<triplet>; nothing relies on binfmt_misc.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${DECRYPT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DECRYPT_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DECRYPT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(DECRYPT_QEMU_PROGRAM ${DECRYPT_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${DECRYPT_QEMU_PROGRAM} -L ${CMAKE_FIND_ROOT_PATH})
