# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64-posix). The -posix compilers give the C++ library its
# threads (std::mutex), which GoogleTest needs. Programs are linked statically,
# so decrypt.exe needs no DLL beside it. Programs built here, the tests
# included, run under wine64 (the wine64 package) in a private wine prefix in
# the build folder (see Wine.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(DECRYPT_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
find_program(DECRYPT_WINESERVER wineserver PATHS /usr/lib/wine REQUIRED)
# Every run gets the build's own prefix, and wine's own chatter is left out.
set(DECRYPT_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
  WINEPREFIX=${DECRYPT_WINEPREFIX} WINEDEBUG=-all ${DECRYPT_WINE64})
