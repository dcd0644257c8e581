# Tests of debian_changelog.cmake: runs it on small release notes and
# compares the Debian changelog it writes, or the error it stops with.
# Run as: cmake -DSCRIPT=path/to/debian_changelog.cmake -P this file
cmake_minimum_required(VERSION 3.25)

# A scratch folder of this run's own, so that runs side by side do not meet.
string(RANDOM LENGTH 16 run)
set(scratch ${CMAKE_CURRENT_BINARY_DIR}/debian_changelog_test-${run})
file(MAKE_DIRECTORY ${scratch})
set(maintainer "Ann Example <ann@example.org>")
set(failures 0)

# Runs the script on <markdown> signed by <signer>; sets result, output and
# errors in the caller.
function(run_script name markdown signer)
  file(WRITE ${scratch}/${name}.md "${markdown}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCHANGELOG=${scratch}/${name}.md -DPACKAGE=demo
      -DMAINTAINER=${signer} -DOUTPUT=${scratch}/${name}.out -P ${SCRIPT}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)
  set(output "")
  if(EXISTS ${scratch}/${name}.out)
    file(READ ${scratch}/${name}.out output)
  endif()
  set(result "${result}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

function(fail name message)
  message(SEND_ERROR "${name}: ${message}")
  math(EXPR failures "${failures} + 1")
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Expects <markdown> to give exactly <expected>.
function(expect_changelog name markdown expected)
  run_script(${name} "${markdown}" "${maintainer}")
  if(NOT result EQUAL 0)
    fail(${name} "failed:\n${errors}")
  elseif(NOT output STREQUAL expected)
    fail(${name} "wrote\n${output}\ninstead of\n${expected}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Expects <markdown>, signed by <signer>, to stop with an error containing
# <message> and to write nothing.
function(expect_error name markdown signer message)
  run_script(${name} "${markdown}" "${signer}")
  if(result EQUAL 0)
    fail(${name} "succeeded, writing\n${output}")
  else()
    # CMake wraps its error messages: compare with the spaces run together.
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    string(FIND "${errors}" "${message}" found)
    if(found EQUAL -1)
      fail(${name} "error does not say \"${message}\":\n${errors}")
    endif()
    if(EXISTS ${scratch}/${name}.out)
      fail(${name} "wrote a changelog despite the error")
    endif()
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Releases newest first, the introduction left out, items and nested items,
# blank lines between items kept and around them dropped, markup dropped,
# ";" and brackets copied, trailing spaces cut, and a line of exactly 80
# columns once converted. The dates check the day of the week, in February
# and in years divisible by 100 and by 400 too, and leap days.
expect_changelog(converts [=[
# Changelog

Introduction, not copied.

## 2.0.0 - 2100-03-01

- Item with `code`, **bold**; a semicolon and [brackets].  
  Its continuation.
  - A nested item
    and its continuation.

- After a blank line.
- 3456789012345678901234567890123456789012345678901234567890123456789012345678


## 1.10.0 - 2024-02-29

A paragraph line.

## 1.9.0 - 2000-02-29
- Straight after the heading.
## 1.0 - 1999-12-31

- Last.
]=] [=[
demo (2.0.0) unstable; urgency=medium

  * Item with code, bold; a semicolon and [brackets].
    Its continuation.
    - A nested item
      and its continuation.

  * After a blank line.
  * 3456789012345678901234567890123456789012345678901234567890123456789012345678

 -- Ann Example <ann@example.org>  Mon, 01 Mar 2100 00:00:00 +0000

demo (1.10.0) unstable; urgency=medium

  A paragraph line.

 -- Ann Example <ann@example.org>  Thu, 29 Feb 2024 00:00:00 +0000

demo (1.9.0) unstable; urgency=medium

  * Straight after the heading.

 -- Ann Example <ann@example.org>  Tue, 29 Feb 2000 00:00:00 +0000

demo (1.0) unstable; urgency=medium

  * Last.

 -- Ann Example <ann@example.org>  Fri, 31 Dec 1999 00:00:00 +0000
]=])

# Each malformed input, with a part of the error it must give.
set(release "## 1.0.0 - 2026-12-14\n\n- Note.\n")
expect_error(no_release "# Changelog\n\nNothing yet.\n" "${maintainer}"
  "no release heading")
expect_error(heading_form "## 1.0.0 (2026-12-14)\n\n- Note.\n" "${maintainer}"
  "is not \"## VERSION - YYYY-MM-DD\"")
expect_error(heading_version "## v1 - 2026-12-14\n\n- Note.\n" "${maintainer}"
  "is not \"## VERSION - YYYY-MM-DD\"")
expect_error(month_13 "## 1.0.0 - 2026-13-01\n\n- Note.\n" "${maintainer}"
  "2026-13-01 is not a date")
expect_error(day_0 "## 1.0.0 - 2026-12-00\n\n- Note.\n" "${maintainer}"
  "2026-12-00 is not a date")
expect_error(april_31 "## 1.0.0 - 2026-04-31\n\n- Note.\n" "${maintainer}"
  "2026-04-31 is not a date")
expect_error(no_leap_day "## 1.0.0 - 2026-02-29\n\n- Note.\n" "${maintainer}"
  "2026-02-29 is not a date")
expect_error(no_leap_century "## 1.0.0 - 1900-02-29\n\n- Note.\n"
  "${maintainer}" "1900-02-29 is not a date")
expect_error(no_notes "## 1.1.0 - 2026-12-15\n\n${release}" "${maintainer}"
  "release 1.1.0 has no notes")
expect_error(no_notes_last "${release}\n## 0.9.0 - 2026-12-01\n\n"
  "${maintainer}" "release 0.9.0 has no notes")
expect_error(oldest_first "${release}\n## 1.1.0 - 2026-12-15\n\n- Note.\n"
  "${maintainer}" "release 1.1.0 follows 1.0.0; newest go first")
expect_error(same_version_twice "${release}\n${release}" "${maintainer}"
  "release 1.0.0 follows 1.0.0")
expect_error(line_81_columns
  "${release}- 34567890123456789012345678901234567890123456789012345678901234567890123456789\n"
  "${maintainer}" ":4: 81 characters in the Debian changelog, over 80")
expect_error(nested_line_81_columns
  "${release}  - 567890123456789012345678901234567890123456789012345678901234567890123456789\n"
  "${maintainer}" ":4: 81 characters")
expect_error(maintainer_without_address "${release}" "Ann Example"
  "is not \"Name <address>\"")
expect_error(maintainer_without_name "${release}" "<ann@example.org>"
  "is not \"Name <address>\"")

file(REMOVE_RECURSE ${scratch})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} debian_changelog case(s) failed")
endif()
