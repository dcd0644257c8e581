# The README that ships inside an archive or the zip: the project's
# README.md, whose links to files of the source tree that do not ship beside
# it become their plain text, so that every link left holds where the
# README is read.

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
