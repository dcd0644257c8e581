# The Linux archives of the static builds and the zip of the Windows build,
# made by CPack from the install rules. The Debian packages are made by
# Debian's own tools from debian/ (dpkg-buildpackage), not here; a plain
# `cmake --install` lays the files out as those packages do.

# Values reach CPack exactly as written here.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DECRYPT_RELEASE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

# --- Reproducible packages -------------------------------------------------
# Two builds of the same commit give the same bytes. Every date in an archive
# is SOURCE_DATE_EPOCH, which CPack honours: when it is not set already,
# cmake/cpack_project.cmake sets it, when CPack runs, to the time of the last
# commit (or to the time the newest release in debian/changelog is signed,
# outside git). The archives are packed again by
# cmake/scripts/reproducible_archive.cmake, their entries sorted and owned
# by root.
include(${PROJECT_SOURCE_DIR}/cmake/ShippedReadme.cmake)
set(CPACK_DECRYPT_RELEASE_EPOCH ${DECRYPT_RELEASE_EPOCH})
set(CPACK_DECRYPT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)

# Installs, into <destination> of component <component>, the third-party
# notices of the program (cmake/ThirdPartyNotices.cmake) as <name>, made
# when it is installed (and so when CPack packs it) from the program's link
# map and the build machine's Debian packages; with Windows line ends when
# <newline> is CRLF. Only statically linked programs need them: a dynamic
# one uses the system's libraries, which bring their own.
function(decrypt_install_notices destination component name license newline)
  # The notices tell how to build the program again: by the workflow of the
  # preset that built it, for the processor it was built for where that
  # preset is a cross one.
  set(build_command "")
  if(DECRYPT_PRESET)
    set(build_command "cmake --workflow --preset ${DECRYPT_PRESET}")
    if(DECRYPT_PROCESSOR)
      string(PREPEND build_command "DECRYPT_PROCESSOR=${DECRYPT_PROCESSOR} ")
    endif()
  endif()
  set(map $<TARGET_FILE:decrypt>.map)
  target_link_options(decrypt PRIVATE "LINKER:-Map=${map}")
  set(notices ${PROJECT_BINARY_DIR}/third-party-notices/${name})
  install(CODE "
    cmake_policy(PUSH)
    cmake_policy(VERSION 3.25)
    include(\"${PROJECT_SOURCE_DIR}/cmake/ThirdPartyNotices.cmake\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/WindowsText.cmake\")
    decrypt_write_third_party_notices(MAP \"${map}\"
      OUTPUT \"${notices}.lf\" PROGRAM ${PROJECT_NAME}
      VERSION ${PROJECT_VERSION} LICENSE_FILE ${license}
      OWN_DIR \"${PROJECT_BINARY_DIR}\"
      BUILD_COMMAND \"${build_command}\")
    if(\"${newline}\" STREQUAL \"CRLF\")
      decrypt_windows_text(\"${notices}.lf\" \"${notices}\")
    else()
      file(COPY_FILE \"${notices}.lf\" \"${notices}\")
    endif()
    cmake_policy(POP)"
    COMPONENT ${component} ${ARGN})
  install(FILES ${notices} DESTINATION ${destination}
    COMPONENT ${component} ${ARGN})
endfunction()

# --- Linux archives of the static build -----------------------------------
# A static build (DECRYPT_STATIC) packs
# decrypt-<version>-linux-<processor>.tar.gz: one folder of that name holding
# the program (stripped, and without its .comment section: the names and
# versions of the compilers that built its parts), its manual page,
# README.md, LICENSE, CHANGELOG (debian/changelog) and THIRD-PARTY-NOTICES,
# for any Linux distribution and without root.
# Only the install rules of the "archive" component go in; they stay out of
# a plain `cmake --install`, which lays the files out as the Debian package
# does.
if(DECRYPT_STATIC)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME
    "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};archive;/")
  install(TARGETS decrypt RUNTIME DESTINATION .
    COMPONENT archive EXCLUDE_FROM_ALL)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:decrypt>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()"
    COMPONENT archive EXCLUDE_FROM_ALL)
  set(readme ${PROJECT_BINARY_DIR}/archive-text/README.md)
  decrypt_shipped_readme(${PROJECT_SOURCE_DIR}/README.md ${readme}
    "LICENSE;debian/changelog=CHANGELOG")
  install(FILES
    ${PROJECT_BINARY_DIR}/docs/decrypt.1
    ${readme}
    ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/changelog DESTINATION .
    RENAME CHANGELOG COMPONENT archive EXCLUDE_FROM_ALL)
  decrypt_install_notices(. archive THIRD-PARTY-NOTICES LICENSE LF
    EXCLUDE_FROM_ALL)
  set(CPACK_POST_BUILD_SCRIPTS
    ${PROJECT_SOURCE_DIR}/cmake/scripts/reproducible_archive.cmake)
endif()
# --- end of the Linux archives ---------------------------------------------

# The source archive of a release is the commit's own, made by git archive
# (.ci/release), not by CPack.

# --- Windows ---------------------------------------------------------------
# The zip of a Windows build, decrypt-<version>-windows-x86_64.zip: a folder
# of that name holding decrypt.exe beside README.txt, LICENSE.txt,
# CHANGELOG.txt and THIRD-PARTY-NOTICES.txt, with Windows line ends, so that
# any editor there shows them. `cmake --workflow --preset windows` makes it
# in build/windows.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/WindowsText.cmake)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
    "${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
  set(readme ${PROJECT_BINARY_DIR}/windows-text/README.md)
  decrypt_shipped_readme(${PROJECT_SOURCE_DIR}/README.md ${readme}
    "LICENSE=LICENSE.txt;debian/changelog=CHANGELOG.txt")
  foreach(text README=${readme} LICENSE=${PROJECT_SOURCE_DIR}/LICENSE
          CHANGELOG=${PROJECT_SOURCE_DIR}/debian/changelog)
    string(REPLACE "=" ";" text "${text}")
    list(GET text 0 stem)
    list(GET text 1 source)
    set(text_file ${PROJECT_BINARY_DIR}/windows-text/${stem}.txt)
    decrypt_windows_text(${source} ${text_file})
    install(FILES ${text_file} DESTINATION .)
  endforeach()
  decrypt_install_notices(. Unspecified THIRD-PARTY-NOTICES.txt LICENSE.txt
    CRLF)
  set(CPACK_POST_BUILD_SCRIPTS
    ${PROJECT_SOURCE_DIR}/cmake/scripts/reproducible_archive.cmake)
endif()

include(CPack)
