# What every cross build for Linux with Debian's cross compilers shares. The
# processor's presets (cmake/ProcessorPresets.json, written from its row of
# cmake/processors.txt) set these cache variables; its toolchain file
# (cmake/toolchains/<processor>.cmake) sets what else it needs, then
# includes this:
#
#   DECRYPT_PROCESSOR         the processor, as the archive's name gives it
#   DECRYPT_CROSS_TRIPLET     the GNU triplet: the compilers are
#                             <triplet>-gcc and <triplet>-g++ (package
#                             g++-<triplet>), the libraries /usr/<triplet>
#   DECRYPT_QEMU              the qemu-user program that runs its programs
#                             (qemu-<name>-static, package qemu-user-static)
#   DECRYPT_DEB_ARCHITECTURE  the Debian architecture of its packages
#   DECRYPT_DEB_DEPENDS       (toolchain file, where needed) their
#                             dependencies, when the shared ones of
#                             cmake/Packaging.cmake are not enough there
#
# Programs built here, the tests included, run under that qemu with the
# cross libraries of /usr/<triplet>; nothing relies on binfmt_misc.
foreach(variable DECRYPT_PROCESSOR DECRYPT_CROSS_TRIPLET DECRYPT_QEMU
        DECRYPT_DEB_ARCHITECTURE)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set: configure a cross build "
      "with its preset (cmake --preset <processor>)")
  endif()
endforeach()
# The compiler checks build projects of their own, which see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DECRYPT_PROCESSOR
  DECRYPT_CROSS_TRIPLET DECRYPT_QEMU DECRYPT_DEB_ARCHITECTURE)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DECRYPT_PROCESSOR})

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
