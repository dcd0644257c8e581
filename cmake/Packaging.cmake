# Debian package of the program, its manual page, copyright file and changelog,
# built by CPack from the install rules. `cmake --workflow --preset package`
# makes it in build/package.

# Values reach CPack exactly as written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DECRYPT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Lines kept under 80 columns, as Debian's control files want them.
set(CPACK_PACKAGE_DESCRIPTION
  "decrypt reads decrypt.txt in the working directory, drops its whitespace,\n\
exchanges the two characters of every neighbouring pair back, writes the\n\
result to decrypted.txt beside it and shows the result's first line.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DECRYPT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(DECRYPT_DEB_ARCHITECTURE)
  # A cross build (its toolchain file names the architecture): dpkg-shlibdeps
  # sees only the host's libraries, so the dependencies are named here, with
  # the versions that the symbol versions the program uses need, as
  # dpkg-shlibdeps finds them for a native build (libstdc++6 10.2 for the
  # aligned operator new of CXXABI_1.3.11, which large String buffers use).
  # A toolchain file whose architecture needs others sets
  # DECRYPT_DEB_DEPENDS.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DECRYPT_DEB_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(DECRYPT_DEB_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${DECRYPT_DEB_DEPENDS})
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 10.2)")
  endif()
else()
  # Library dependencies come from dpkg-shlibdeps (dpkg-dev), which CPack
  # runs on the binaries it finds with `file`.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# name_version_architecture.deb, as Debian names its packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# --- Linux archives of the static build -----------------------------------
# A static build (DECRYPT_STATIC) packs, instead,
# decrypt-<version>-linux-<processor>.tar.gz: one folder of that name holding
# the program (stripped), its manual page, README.md, LICENSE and
# CHANGELOG.md, for any Linux distribution and without root. Only the
# install rules of the "archive" component go in; they stay out of a plain
# `cmake --install`, which lays the files out as the Debian package does.
if(DECRYPT_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME
    "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};archive;/")
  install(TARGETS decrypt RUNTIME DESTINATION .
    COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES
    ${PROJECT_BINARY_DIR}/docs/decrypt.1
    ${PROJECT_SOURCE_DIR}/README.md
    ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
endif()
# --- end of the Linux archives ---------------------------------------------

# The package_source target archives the sources, without builds or history.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\.git/" "/\\.git$")

# --- Windows ---------------------------------------------------------------
# The zip of a Windows build, decrypt-<version>-windows-x86_64.zip: a folder
# of that name holding decrypt.exe beside README.txt, LICENSE.txt and
# CHANGELOG.txt, the project's own texts with Windows line ends, so that any
# editor there shows them. `cpack --preset windows` makes it in
# build/windows.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
    "${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
  foreach(name README.md LICENSE CHANGELOG.md)
    set(source ${PROJECT_SOURCE_DIR}/${name})
    get_filename_component(stem ${name} NAME_WE)
    set(text_file ${PROJECT_BINARY_DIR}/windows-text/${stem}.txt)
    file(READ ${source} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${text_file} "${text}")
    install(FILES ${text_file} DESTINATION .)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  endforeach()
endif()

include(CPack)
