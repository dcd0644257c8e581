# Text files for Windows: the same text with CR LF line ends, so that any
# editor there shows it.

# Writes <source> to <destination> with every line end CR LF, and makes a
# change to <source> configure again when called at configure time.
# configure_file does the conversion; it would also fill in "@NAME@" and
# "#cmakedefine", so a text holding either stops with an error instead of
# coming out changed.
function(decrypt_windows_text source destination)
  file(READ "${source}" text)
  if(text MATCHES "@[A-Za-z0-9_/.+-]+@|#[ \t]*cmakedefine")
    message(FATAL_ERROR "${source}: holds \"${CMAKE_MATCH_0}\", which "
      "configure_file would replace; it cannot be copied for Windows as it is")
  endif()
  configure_file("${source}" "${destination}" @ONLY NEWLINE_STYLE CRLF)
endfunction()
