# Writes the Debian changelog made from the release notes (see
# Changelog.cmake). Run as
#   cmake -DCHANGELOG=CHANGELOG.md -DPACKAGE=name -DMAINTAINER="Name <address>"
#         -DOUTPUT=changelog -P debian_changelog.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../Changelog.cmake)

foreach(variable CHANGELOG PACKAGE MAINTAINER OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "debian_changelog.cmake: -D${variable}=... is missing")
  endif()
endforeach()
decrypt_debian_changelog("${CHANGELOG}" "${PACKAGE}" "${MAINTAINER}" "${OUTPUT}")
