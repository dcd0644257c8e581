# The toolchain file of every cross build for Linux with Debian's cross
# compilers (the cross and cross-static presets). DECRYPT_PROCESSOR names
# the processor (the presets take it from the environment variable of that
# name); its row of cmake/processors.txt gives the rest:
#
#   DECRYPT_CROSS_TRIPLET     the GNU triplet: the compilers are
#                             <triplet>-gcc and <triplet>-g++ (package
#                             g++-<triplet>), the libraries /usr/<triplet>
#   DECRYPT_DEB_ARCHITECTURE  the Debian architecture of its package
#   DECRYPT_CROSS_GLIBC       the C library that a static build
#                             (DECRYPT_STATIC) links: "multiarch", Debian's
#                             own of that architecture (libc6-dev:<deb>,
#                             beside the machine's own), or "cross", the
#                             one the cross compiler comes with
#   DECRYPT_QEMU              the qemu-user program that runs its programs
#                             (qemu-<name>-static, package qemu-user-static)
#
# A processor that needs more has a file of its own,
# cmake/toolchains/<processor>.cmake, included first.
# Programs built here, the tests included, run under that qemu with the
# cross libraries of /usr/<triplet>; nothing relies on binfmt_misc.
if(NOT DECRYPT_PROCESSOR)
  message(FATAL_ERROR "DECRYPT_PROCESSOR is not set: name a processor of "
    "cmake/processors.txt, as in DECRYPT_PROCESSOR=aarch64 cmake --workflow "
    "--preset cross")
endif()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../processors.txt row
  REGEX "^${DECRYPT_PROCESSOR}[ \t]*[|]")
if(NOT row)
  message(FATAL_ERROR "DECRYPT_PROCESSOR is ${DECRYPT_PROCESSOR}, which "
    "cmake/processors.txt has no row for")
endif()
string(REGEX REPLACE "[ \t]*[|][ \t]*" ";" row "${row}")
list(GET row 1 DECRYPT_CROSS_TRIPLET)
list(GET row 2 DECRYPT_DEB_ARCHITECTURE)
list(GET row 3 DECRYPT_CROSS_GLIBC)
list(GET row 4 DECRYPT_QEMU)
set(DECRYPT_QEMU qemu-${DECRYPT_QEMU}-static)
include(${CMAKE_CURRENT_LIST_DIR}/${DECRYPT_PROCESSOR}.cmake OPTIONAL)
# The compiler checks build projects of their own, which see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DECRYPT_PROCESSOR
  DECRYPT_STATIC)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DECRYPT_PROCESSOR})

set(CMAKE_C_COMPILER ${DECRYPT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DECRYPT_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${DECRYPT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu opens a file under its -L folder where there is one, else the
# machine's own: with Debian's own glibc of the processor installed
# (libc6:<deb>, for the static builds below), the cross compiler's dynamic
# loader would load that glibc's libc.so.6 from /lib/<multiarch>, which the
# machine's ld.so.cache lists, and not its own, and a forked child of such
# a mix hangs under qemu. LD_LIBRARY_PATH=/lib, the folder's lib, keeps the
# programs on the cross libraries.
find_program(DECRYPT_QEMU_PROGRAM ${DECRYPT_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${DECRYPT_QEMU_PROGRAM} -L ${CMAKE_FIND_ROOT_PATH} -E LD_LIBRARY_PATH=/lib)

# A static program carries its C library, so a static build links Debian's
# own glibc of the processor where the table says so, at the version of the
# machine's own glibc: the one that gets the distribution's fixes, rather
# than the copy the cross compiler was built with, which Debian updates
# seldom. Its start files and libc.a (-B, -L) and its headers of the
# processor's own (-isystem; the others are the same files as the cross
# compiler's) come before the compiler's copies, which it would find first;
# the C++ library and libgcc still come with the compiler. Everything the
# build compiles and links uses it; its dynamically linked test programs
# still run on the cross libraries under qemu (above).
if(DECRYPT_STATIC AND DECRYPT_CROSS_GLIBC STREQUAL "multiarch")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS /usr/lib/${multiarch}/libc.a)
    message(FATAL_ERROR "/usr/lib/${multiarch}/libc.a is missing: the "
      "static ${DECRYPT_PROCESSOR} build links Debian's glibc of "
      "${DECRYPT_DEB_ARCHITECTURE}, package "
      "libc6-dev:${DECRYPT_DEB_ARCHITECTURE} (.ci/install-packages "
      "installs it)")
  endif()
  set(CMAKE_C_FLAGS_INIT "-isystem /usr/include/${multiarch}")
  set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/include/${multiarch}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-B/usr/lib/${multiarch}/ -L/usr/lib/${multiarch}")
endif()
