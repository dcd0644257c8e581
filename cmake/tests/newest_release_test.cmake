# Tests of NewestRelease.cmake, run as
#   cmake -DWORK=folder -P newest_release_test.cmake
# on changelogs written into a fresh folder of the run's own inside WORK, so
# that copies of the suite run at once never share one: what is read from
# the newest entry, the moment of its signature in UTC, and the refusal of
# an entry that is not of Debian's form. Fails on the first difference.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../NewestRelease.cmake)

if(NOT DEFINED WORK)
  message(FATAL_ERROR "newest_release_test.cmake: -DWORK=folder is missing")
endif()
if(NOT DEFINED OWN)
  # The run itself: the checks go on in a process of their own (OWN set) in
  # a folder no other run has, which is removed afterwards, whatever their
  # outcome.
  file(MAKE_DIRECTORY "${WORK}")
  foreach(try RANGE 99)
    string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef token)
    set(own "${WORK}/${token}")
    if(NOT EXISTS "${own}")
      break()
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${own}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DWORK=${own} -DOWN=1
    -P ${CMAKE_CURRENT_LIST_FILE} RESULT_VARIABLE result)
  file(REMOVE_RECURSE "${own}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "NewestRelease.cmake: not as expected (above)")
  endif()
  return()
endif()

# Writes a changelog whose newest entry has version and signature, above an
# older entry.
function(write_changelog path version signature)
  file(WRITE "${path}" "decrypt (${version}) unstable; urgency=medium

  * What changed.

 -- ${signature}

decrypt (0.9) unstable; urgency=medium

  * An older release.

 -- Someone Else <else@example.org>  Fri, 02 Jan 2026 10:00:00 +0000
")
endfunction()

function(expect name wanted)
  if(NOT "${${name}}" STREQUAL "${wanted}")
    message(FATAL_ERROR "${name} is \"${${name}}\", not \"${wanted}\"")
  endif()
endfunction()

# An entry signed in the afternoon an hour east of UTC: the date and the
# moment are those of UTC, to the second.
set(changelog "${WORK}/changelog")
write_changelog("${changelog}" 1.2.10
  "A Maintainer <a@example.org>  Mon, 14 Dec 2026 13:45:10 +0100")
decrypt_newest_release("${changelog}")
expect(DECRYPT_RELEASE_VERSION 1.2.10)
expect(DECRYPT_RELEASE_MAINTAINER "A Maintainer <a@example.org>")
expect(DECRYPT_RELEASE_DATE 2026-12-14)
expect(DECRYPT_RELEASE_EPOCH 1797252310)
# Just after midnight there, the day before in UTC.
write_changelog("${changelog}" 2.0
  "A Maintainer <a@example.org>  Tue, 15 Dec 2026 00:30:00 +0100")
decrypt_newest_release("${changelog}")
expect(DECRYPT_RELEASE_DATE 2026-12-14)
expect(DECRYPT_RELEASE_EPOCH 1797291000)

# Entries that are not a release's: each stops the configuration, naming
# the changelog.
set(heading "decrypt (1.0) unstable; urgency=medium")
set(signed "A <a@example.org>  Mon, 14 Dec 2026 00:00:00 +0000")
set(refused_0_heading "decrypt 1.0 unstable; urgency=medium")
set(refused_0_signature "${signed}")
set(refused_1_heading "${heading}")
set(refused_1_signature "A <a@example.org>  yesterday at noon")
set(refused_2_heading "${heading}")
set(refused_2_signature "A a@example.org  Mon, 14 Dec 2026 00:00:00 +0000")
if(DEFINED CASE)
  # One refused entry, in a process of its own (below).
  set(path "${changelog}.${CASE}")
  file(WRITE "${path}" "${refused_${CASE}_heading}\n\n  * What changed.\n\n"
    " -- ${refused_${CASE}_signature}\n")
  decrypt_newest_release("${path}")
  message(FATAL_ERROR "accepted")
endif()
foreach(case 0 1 2)
  execute_process(COMMAND ${CMAKE_COMMAND} -DWORK=${WORK} -DOWN=1 -DCASE=${case}
    -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(result EQUAL 0 OR NOT error MATCHES "changelog\\.${case}:" OR
     error MATCHES "accepted")
    message(FATAL_ERROR "not refused: \"${refused_${case}_heading}\" "
      "signed \"${refused_${case}_signature}\"\n${error}")
  endif()
endforeach()
message(STATUS "NewestRelease.cmake: as expected")
