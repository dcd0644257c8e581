# The README that ships inside an archive or the zip: the project's
# README.md without what concerns the source alone (what stands between
# "<!-- source only -->" and "<!-- end source only -->") and without its
# other comment lines; links to files of the source tree that do not ship
# beside it become their plain text, so that every link left holds where
# the README is read.

# Drops from the caller's <text_var> each stretch from "<!-- source only -->"
# to "<!-- end source only -->" (with the line end after it, when the mark
# ends a line), every line that is a comment alone, and blank lines left
# in a row.
function(decrypt_drop_source_only text_var)
  set(text "${${text_var}}")
  set(begin "<!-- source only -->")
  set(end "<!-- end source only -->")
  while(TRUE)
    string(FIND "${text}" "${begin}" first)
    if(first EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${text}" ${first} -1 rest)
    string(FIND "${rest}" "${end}" last)
    if(last EQUAL -1)
      message(FATAL_ERROR "README.md: \"${begin}\" without \"${end}\"")
    endif()
    string(LENGTH "${end}" end_length)
    math(EXPR after "${first} + ${last} + ${end_length}")
    string(SUBSTRING "${text}" 0 ${first} head)
    string(SUBSTRING "${text}" ${after} -1 tail)
    if(head MATCHES "(^|\n)$" AND tail MATCHES "^\n")
      string(SUBSTRING "${tail}" 1 -1 tail)
    endif()
    set(text "${head}${tail}")
  endwhile()
  string(REGEX REPLACE "(^|\n)<!--[^\n]*-->\n" "\\1" text "${text}")
  # One blank line where a dropped stretch leaves two.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

# Writes to <destination> the README <source> for a folder holding the
# files named in the list <shipped> ("NAME" or "NAME=SHIPPED_NAME", for a
# file shipped under another name, such as LICENSE=LICENSE.txt, which also
# renames a link whose text is the file's name). Links to
# web addresses and to places in the README itself stay; a link to a file
# not in <shipped> keeps its text and loses its target. Makes a change to
# <source> configure again.
function(decrypt_shipped_readme source destination shipped)
  file(READ "${source}" text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  decrypt_drop_source_only(text)
  string(REGEX MATCHALL "!?\\[[^]\n]*\\]\\([^)\n]*\\)" links "${text}")
  list(REMOVE_DUPLICATES links)
  foreach(link IN LISTS links)
    if(NOT link MATCHES "^(!?\\[([^]]*)\\])\\(([^)]*)\\)$")
      continue()
    endif()
    set(label "${CMAKE_MATCH_1}")
    set(words "${CMAKE_MATCH_2}")
    set(target "${CMAKE_MATCH_3}")
    if(target MATCHES "^([a-z]+:|#)")
      continue()
    endif()
    set(replacement "${words}")
    foreach(entry IN LISTS shipped)
      string(REPLACE "=" ";" names "${entry}")
      list(GET names 0 name)
      list(GET names -1 shipped_name)
      if(target STREQUAL name AND words STREQUAL name)
        set(replacement "[${shipped_name}](${shipped_name})")
      elseif(target STREQUAL name)
        set(replacement "${label}(${shipped_name})")
      endif()
    endforeach()
    string(REPLACE "${link}" "${replacement}" text "${text}")
  endforeach()
  file(WRITE "${destination}" "${text}")
endfunction()
