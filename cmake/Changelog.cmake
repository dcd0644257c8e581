# Release notes: reads CHANGELOG.md, the one kept list of releases, and turns
# it into the Debian changelog of a native package.
#
# CHANGELOG.md holds a title and an introduction, then one section per
# release, newest first:
#
#   ## 1.2.0 - 2027-03-01
#
#   - What changed, as a Markdown list. Continuation lines and nested
#     "- " items are indented by two spaces per level.
#
# In the Debian changelog each release becomes an entry signed by the
# maintainer at midnight UTC of its date; "- " items at the left margin
# become "  * " items, every other line is indented by two more spaces, and
# backticks and "**" are dropped. Anything else is copied as it stands.

# A release heading: the version, then the year, month and day.
set(DECRYPT_RELEASE_HEADING
  "^## ([0-9]+(\\.[0-9]+)*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")

# Debian's changelog lines are at most this long.
set(DECRYPT_CHANGELOG_COLUMNS 80)

# Sets <version_var> and <date_var> (YYYY-MM-DD) in the caller to the version
# and date of the newest release in <changelog>.
function(decrypt_newest_release changelog version_var date_var)
  file(READ "${changelog}" text)
  if(NOT text MATCHES "(^|\n)(## [^\n]*)")
    message(FATAL_ERROR "${changelog}: no release heading (## VERSION - DATE)")
  endif()
  set(heading "${CMAKE_MATCH_2}")
  decrypt_parse_release_heading("${changelog}" "${heading}" version day date)
  set(${version_var} "${version}" PARENT_SCOPE)
  set(${date_var} "${day}" PARENT_SCOPE)
endfunction()

# Splits <heading> into the version and the day (YYYY-MM-DD), in the
# caller's <version_var> and <day_var>, and sets <date_var> to that day in
# the form of Debian's changelog (decrypt_changelog_date). Stops with an
# error naming <where> on a heading of another form or a day that does not
# exist.
function(decrypt_parse_release_heading where heading version_var day_var
         date_var)
  if(NOT heading MATCHES "${DECRYPT_RELEASE_HEADING}")
    message(FATAL_ERROR
      "${where}: release heading \"${heading}\" is not \"## VERSION - YYYY-MM-DD\"")
  endif()
  set(version "${CMAKE_MATCH_1}")
  set(day "${CMAKE_MATCH_3}-${CMAKE_MATCH_4}-${CMAKE_MATCH_5}")
  decrypt_changelog_date("${where}" "${day}" date)
  set(${version_var} "${version}" PARENT_SCOPE)
  set(${day_var} "${day}" PARENT_SCOPE)
  set(${date_var} "${date}" PARENT_SCOPE)
endfunction()

# Sets <date_var> to midnight UTC of <day> (YYYY-MM-DD) in the form of
# Debian's changelog, "Mon, 14 Dec 2026 00:00:00 +0000", which is date's -R
# form (coreutils, on every Debian system). Stops with an error naming
# <where> when no such day exists.
function(decrypt_changelog_date where day date_var)
  execute_process(COMMAND date -u -R -d "${day}"
    OUTPUT_VARIABLE date RESULT_VARIABLE result ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT date MATCHES "00:00:00 \\+0000$")
    message(FATAL_ERROR "${where}: ${day} is not a date")
  endif()
  set(${date_var} "${date}" PARENT_SCOPE)
endfunction()

# Writes to <output> the Debian changelog of <package> made from <changelog>,
# each release signed by <maintainer> ("Name <address>"). Stops with an error
# on a malformed maintainer or heading, a release without notes, releases
# not newest first, or a line longer than Debian allows.
function(decrypt_debian_changelog changelog package maintainer output)
  if(NOT maintainer MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "maintainer \"${maintainer}\" is not \"Name <address>\"")
  endif()
  file(READ "${changelog}" text)
  set(debian "")      # the entries made so far
  set(version "")     # of the release being read; empty in the introduction
  set(previous "")    # the version of the release before it
  set(notes "")       # its notes, converted
  set(gap OFF)        # whether a blank line comes before the next note
  set(number 0)       # of the line being read
  # Lines are cut off one at a time: CMake lists would split them at ";".
  while(NOT text STREQUAL "")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR end "${end} + 1")
      string(SUBSTRING "${text}" ${end} -1 text)
    endif()
    math(EXPR number "${number} + 1")
    set(where "${changelog}:${number}")
    string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")
    if(line MATCHES "^## ")
      _decrypt_end_release()
      decrypt_parse_release_heading("${where}" "${line}" version day date)
      if(NOT previous STREQUAL "" AND NOT version VERSION_LESS previous)
        message(FATAL_ERROR
          "${where}: release ${version} follows ${previous}; newest go first")
      endif()
      set(notes "")
      set(gap OFF)
    elseif(version STREQUAL "")
      # The introduction stays out of the Debian changelog.
    elseif(line STREQUAL "")
      set(gap ON)
    else()
      _decrypt_add_note()
    endif()
  endwhile()
  _decrypt_end_release()
  if(debian STREQUAL "")
    message(FATAL_ERROR "${changelog}: no release heading (## VERSION - DATE)")
  endif()
  file(WRITE "${output}" "${debian}")
endfunction()

# Appends the Markdown <line> at <where>, converted, to the notes of the
# current release. A macro of decrypt_debian_changelog: works on its
# variables.
macro(_decrypt_add_note)
  string(REPLACE "`" "" line "${line}")
  string(REPLACE "**" "" line "${line}")
  if(line MATCHES "^- (.*)$")
    set(line "  * ${CMAKE_MATCH_1}")
  else()
    set(line "  ${line}")
  endif()
  string(LENGTH "${line}" columns)
  if(columns GREATER DECRYPT_CHANGELOG_COLUMNS)
    message(FATAL_ERROR "${where}: ${columns} characters in the Debian "
      "changelog, over ${DECRYPT_CHANGELOG_COLUMNS}; wrap the line")
  endif()
  if(gap AND NOT notes STREQUAL "")
    string(APPEND notes "\n")
  endif()
  set(gap OFF)
  string(APPEND notes "${line}\n")
endmacro()

# Appends the entry of the release just read, if any, to the Debian
# changelog. A macro of decrypt_debian_changelog: works on its variables.
macro(_decrypt_end_release)
  if(NOT version STREQUAL "")
    if(notes STREQUAL "")
      message(FATAL_ERROR "${changelog}: release ${version} has no notes")
    endif()
    if(NOT debian STREQUAL "")
      string(APPEND debian "\n")
    endif()
    string(APPEND debian "${package} (${version}) unstable; urgency=medium\n\n"
      "${notes}\n -- ${maintainer}  ${date}\n")
    set(previous "${version}")
  endif()
endmacro()
