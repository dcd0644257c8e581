# The newest release, read from a changelog in Debian's format, whose first
# entry opens with the package and the version
#
#   decrypt (1.0.1) unstable; urgency=medium
#
# and closes with who made the release and when:
#
#    -- Name <address>  Tue, 15 Dec 2026 00:00:00 +0000
#
# (dch, of Debian's devscripts, writes both; lintian checks the installed
# copy of the file.)

# Sets in the caller DECRYPT_RELEASE_VERSION, DECRYPT_RELEASE_MAINTAINER
# ("Name <address>"), DECRYPT_RELEASE_DATE (YYYY-MM-DD, UTC) and
# DECRYPT_RELEASE_EPOCH (that moment in seconds since 1970) from the newest
# entry of <changelog>, and configures again when <changelog> changes. Stops
# with an error naming <changelog> when the entry is not of that form.
function(decrypt_newest_release changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
  file(STRINGS "${changelog}" heading LIMIT_COUNT 1)
  if(NOT heading MATCHES "^[a-z0-9][a-z0-9+.-]* \\(([0-9]+(\\.[0-9]+)*)\\) ")
    message(FATAL_ERROR "${changelog}: its first line is not a release's "
      "heading, \"decrypt (VERSION) unstable; urgency=medium\"")
  endif()
  set(version "${CMAKE_MATCH_1}")
  file(STRINGS "${changelog}" signature REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT signature MATCHES "^ -- ([^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>)  (.+)$")
    message(FATAL_ERROR "${changelog}: the newest release is not signed "
      "\" -- Name <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ\"")
  endif()
  set(maintainer "${CMAKE_MATCH_1}")
  set(when "${CMAKE_MATCH_2}")
  execute_process(COMMAND date -u -d "${when}" "+%F %s"
    OUTPUT_VARIABLE day RESULT_VARIABLE result ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT day MATCHES "^([0-9-]+) ([0-9]+)$")
    message(FATAL_ERROR "${changelog}: \"${when}\" is not a date")
  endif()
  set(DECRYPT_RELEASE_VERSION "${version}" PARENT_SCOPE)
  set(DECRYPT_RELEASE_MAINTAINER "${maintainer}" PARENT_SCOPE)
  set(DECRYPT_RELEASE_DATE "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(DECRYPT_RELEASE_EPOCH "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
