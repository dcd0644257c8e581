# Third-party notices: the text that goes beside a statically linked program
# in its archive (the Linux archives, the Windows zip), naming each library
# linked into it, the version linked, its licence, and the licence texts and
# notices that must travel with it; for the GNU C Library also how to link
# the program again against another one.
#
# What was linked comes from the linker's map of the program (-Map): every
# archive that gave the program a member, and every object file it loaded.
# Each is traced to the Debian package that installed it (dpkg-query -S);
# that package's version, its source package and its copyright file
# (/usr/share/doc/<package>/copyright) are read from the machine that builds
# the package, when it packs it, so they always match what was linked. A
# library from a package that decrypt_notice_family does not know stops the
# packing: nothing ships without its notice.

# Sets <files_var> in the caller to the library files that <map> shows
# linked in, absolute, normalised and sorted, leaving out those under
# <own_dir> (the project's own libraries).
function(decrypt_linked_files map own_dir files_var)
  file(STRINGS "${map}" lines REGEX "^(/[^(]+\\.a\\(|LOAD /.*\\.o$)")
  set(files "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^LOAD (/.*)$")
      set(path "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(/[^(]+)\\(")
      set(path "${CMAKE_MATCH_1}")
    endif()
    if(DEFINED path)
      cmake_path(NORMAL_PATH path)
      cmake_path(IS_PREFIX own_dir "${path}" NORMALIZE own)
      if(NOT own)
        list(APPEND files "${path}")
      endif()
      unset(path)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(${files_var} "${files}" PARENT_SCOPE)
endfunction()

# Sets <package_var> in the caller to the Debian package that installed
# <path> ("name" or "name:architecture"). Tries the path as the linker saw
# it, with its links resolved, and, for merged-/usr systems, with /usr added
# or taken away; stops with an error when no package owns it.
function(decrypt_owning_package path package_var)
  file(REAL_PATH "${path}" real)
  set(candidates "${path}" "${real}")
  foreach(candidate "${path}" "${real}")
    if(candidate MATCHES "^/usr(/.*)$")
      list(APPEND candidates "${CMAKE_MATCH_1}")
    else()
      list(APPEND candidates "/usr${candidate}")
    endif()
  endforeach()
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND dpkg-query -S "${candidate}"
      OUTPUT_VARIABLE owners RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND owners MATCHES "(^|\n)([a-z0-9][a-z0-9+.:-]*): /")
      set(${package_var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no Debian package owns ${path}, which is linked into "
    "the program: its licence cannot be told (dpkg-query -S)")
endfunction()

# Sets <family_var> in the caller to the library that the Debian package
# <package> brings into a program: glibc, gcc (libstdc++ and libgcc) or
# mingw (the MinGW-w64 runtime). Stops with an error for any other: its
# notice must be added here first.
function(decrypt_notice_family package family_var)
  string(REGEX REPLACE ":.*" "" name "${package}")
  if(name MATCHES "^libc6(\\.1)?-dev")
    set(family glibc)
  elseif(name MATCHES "^lib(32|64|x32|n32|hf|sf)?(gcc|stdc\\+\\+)-[0-9]+-dev"
         OR name MATCHES "^(gcc|g\\+\\+)-mingw-w64-")
    set(family gcc)
  elseif(name MATCHES "^mingw-w64-.*-dev$")
    set(family mingw)
  else()
    message(FATAL_ERROR "${package} is linked into the program, and no "
      "notice is known for it: add it to decrypt_notice_family in "
      "cmake/ThirdPartyNotices.cmake")
  endif()
  set(${family_var} ${family} PARENT_SCOPE)
endfunction()

# Appends <paragraph> to the caller's <out_var>, its words filled into
# lines of at most 76 columns, each starting with <indent>, by fmt
# (coreutils).
function(decrypt_wrap out_var indent paragraph)
  string(REGEX REPLACE "[ \t\n]+" " " words "${paragraph}")
  string(STRIP "${words}" words)
  execute_process(COMMAND printf "%s\\n" "${indent}${words}"
    COMMAND fmt -w 76 -g 76
    OUTPUT_VARIABLE wrapped COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} "${${out_var}}${wrapped}" PARENT_SCOPE)
endfunction()

# Sets <upstream_var> to the upstream part of the Debian version <version>:
# no epoch, no Debian revision ("2.36-9+deb12u14" gives "2.36").
function(decrypt_upstream_version version upstream_var)
  string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
  string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
  set(${upstream_var} "${upstream}" PARENT_SCOPE)
endfunction()

# Writes the third-party notices of a program to a file:
#
#   decrypt_write_third_party_notices(MAP <link map> OUTPUT <file>
#     PROGRAM <name> VERSION <version> LICENSE_FILE <name beside it>
#     OWN_DIR <build folder> [BUILD_COMMAND <the command that builds it>])
function(decrypt_write_third_party_notices)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "MAP;OUTPUT;PROGRAM;VERSION;LICENSE_FILE;OWN_DIR;BUILD_COMMAND" "")
  decrypt_linked_files("${arg_MAP}" "${arg_OWN_DIR}" files)
  if(files STREQUAL "")
    message(FATAL_ERROR "${arg_MAP} shows no library linked in")
  endif()

  # Per family: its packages; per package: the files it gave.
  set(families "")
  foreach(path IN LISTS files)
    decrypt_owning_package("${path}" package)
    decrypt_notice_family("${package}" family)
    string(MAKE_C_IDENTIFIER "${package}" key)
    if(NOT DEFINED files_${key})
      set(files_${key} "")
      list(APPEND packages_${family} "${package}")
    endif()
    cmake_path(GET path FILENAME name)
    list(APPEND files_${key} "${name}")
    list(APPEND families ${family})
  endforeach()
  list(REMOVE_DUPLICATES families)

  set(title "Third-party notices for ${arg_PROGRAM} ${arg_VERSION}")
  string(REGEX REPLACE "." "=" rule "${title}")
  set(text "${title}\n${rule}\n\n")
  decrypt_wrap(text "" "${arg_PROGRAM} is free software under the MIT
    licence (${arg_LICENSE_FILE}). The program in this folder is linked
    statically: it also holds code of the libraries below. For each, this
    file names the version linked in, the Debian packages it came from (and
    the files of each linked in) and its licence. At its end come the
    licence texts and notices that must go with the program.")
  set(number 0)
  set(appendices "")
  set(relink "")
  foreach(family IN LISTS families)
    math(EXPR number "${number} + 1")
    set(linked "")
    set(sources "")
    foreach(package IN LISTS packages_${family})
      execute_process(
        COMMAND dpkg-query -W
          "-f=\${Version}\n\${source:Package}\n\${source:Version}\n" ${package}
        OUTPUT_VARIABLE info RESULT_VARIABLE result)
      if(NOT result EQUAL 0 OR
         NOT info MATCHES "^([^\n]+)\n([^\n]+)\n([^\n]+)\n$")
        message(FATAL_ERROR "dpkg-query cannot tell the version of ${package}")
      endif()
      set(version "${CMAKE_MATCH_1}")
      set(source "${CMAKE_MATCH_2}")
      set(source_version "${CMAKE_MATCH_3}")
      string(REGEX REPLACE ":.*" "" name "${package}")
      string(MAKE_C_IDENTIFIER "${package}" key)
      if(";${files_${key}};" MATCHES ";lib(win)?pthread\\.a;")
        set(winpthreads ON)
      endif()
      list(JOIN files_${key} ", " names)
      decrypt_wrap(linked "   " "From ${package} ${version}: ${names}.")
      if(NOT "${source} ${source_version}" IN_LIST sources)
        list(APPEND sources "${source} ${source_version}")
      endif()
      if(NOT DEFINED upstream)
        decrypt_upstream_version("${version}" upstream)
      endif()
      # The copyright file, once per distinct text.
      set(copyright /usr/share/doc/${name}/copyright)
      if(family MATCHES "^(glibc|mingw)$")
        if(NOT EXISTS ${copyright})
          message(FATAL_ERROR "${copyright} is missing: the notices of "
            "${package} cannot be shipped")
        endif()
        file(READ ${copyright} copyright_text)
        string(SHA256 digest "${copyright_text}")
        if(NOT digest IN_LIST copyright_digests)
          list(APPEND copyright_digests ${digest})
          string(APPEND appendices "\n\n---- Debian's copyright file of ${name}"
            " (/usr/share/doc/${name}/copyright) ----\n\n${copyright_text}")
        endif()
      endif()
      if(family STREQUAL "glibc" AND relink STREQUAL "")
        decrypt_relinking(relink "${arg_PROGRAM}" "${arg_VERSION}"
          "${arg_BUILD_COMMAND}" "${version}" "${source}" "${source_version}")
      endif()
    endforeach()
    list(JOIN sources " and " sources)
    string(APPEND text "\n")
    if(family STREQUAL "glibc")
      set(heading "GNU C Library (glibc) ${upstream}")
      set(licence "GNU Lesser General Public License, version 2.1 or later.
        Parts of it come from BSD and other sources, under permissive licences
        whose notices must go with the program: Debian's copyright file of the
        library, below, holds them all, followed by the text of the LGPL 2.1.
        How to link ${arg_PROGRAM} again against another glibc is told after
        this list.")
    elseif(family STREQUAL "gcc")
      set(heading "GCC runtime libraries (libstdc++, libgcc) ${upstream}")
      set(licence "GNU General Public License, version 3 or later, with the
        GCC Runtime Library Exception, version 3.1, which lets a program
        compiled with GCC contain these libraries under terms of its own
        choosing. It asks for no notice or licence text to go with the
        program.")
    else()
      set(heading "MinGW-w64 runtime ${upstream}")
      if(winpthreads)
        set(heading "MinGW-w64 runtime and its winpthreads library ${upstream}")
      endif()
      set(licence "Zope Public License, version 2.1, for most of the
        runtime. Parts of it come from elsewhere under permissive licences,
        among them gdtoa (Lucent), the number conversion of formatted output.
        winpthreads, the threads library, is under the MIT licence and a BSD
        licence that asks for its notice to go with binaries. Debian's
        copyright file of MinGW-w64, below, holds every text.")
    endif()
    unset(upstream)
    string(APPEND text "${number}. ${heading}\n\n")
    string(APPEND text "${linked}")
    decrypt_wrap(text "   " "Built by Debian from the source package
      ${sources}.")
    decrypt_wrap(text "   " "Licence: ${licence}")
  endforeach()
  if("glibc" IN_LIST families)
    file(READ /usr/share/common-licenses/LGPL-2.1 lgpl)
    string(APPEND appendices "\n\n---- GNU Lesser General Public License, "
      "version 2.1 (/usr/share/common-licenses/LGPL-2.1) ----\n\n${lgpl}")
  endif()
  string(APPEND text "${relink}")
  set(heading "Licence texts and notices")
  string(REGEX REPLACE "." "=" rule "${heading}")
  string(APPEND text "\n\n${heading}\n${rule}${appendices}")
  file(WRITE "${arg_OUTPUT}" "${text}")
endfunction()

# Appends to the caller's <out_var> how to link <program> <version>, built
# by <command>, against another GNU C Library, and where the source of the
# one linked in, from the Debian package of version <version> built from
# source package <source> <source_version>, comes from.
function(decrypt_relinking out_var program version command glibc_version
         source source_version)
  set(title "Linking ${program} against another GNU C Library")
  string(REGEX REPLACE "." "-" rule "${title}")
  set(text "\n\n${title}\n${rule}\n\n")
  if(command STREQUAL "")
    set(build "a static build (cmake -DDECRYPT_STATIC=ON)")
  else()
    set(build "${command}")
  endif()
  decrypt_wrap(text "" "The GNU Lesser General Public License lets you change
    the GNU C Library linked into this program, or replace it, and link the
    program again. ${program} is free software: its source code of version
    ${version}, the version of this program, ships beside this archive as
    ${program}-${version}.tar.gz (listed with the archive in the release's
    SHA256SUMS). Unpack it and build it with ${build}. The build
    links the C library that its compiler uses, so installing another glibc
    there, or pointing the compiler at one, links the program against it.")
  string(APPEND text "\n")
  if(glibc_version MATCHES "^(.*)cross[0-9]+$")
    # A cross compiler's C library: built from a copy of Debian's glibc
    # source inside the cross toolchain's own source package.
    set(glibc_source glibc)
    set(glibc_source_version "${CMAKE_MATCH_1}")
    set(where "from the source of Debian's source package glibc, version
      ${glibc_source_version}, as the source package ${source}, version
      ${source_version}, carries it (apt-get source
      ${source}=${source_version})")
  else()
    set(glibc_source "${source}")
    set(glibc_source_version "${source_version}")
    set(where "from the source package ${source}, version ${source_version}
      (apt-get source ${source}=${source_version})")
  endif()
  string(REPLACE "%" "%25" escaped "${glibc_source_version}")
  string(REPLACE "+" "%2B" escaped "${escaped}")
  string(REPLACE ":" "%3A" escaped "${escaped}")
  decrypt_wrap(text "" "The GNU C Library in this program was built by Debian
    ${where}. Debian keeps every version at
    https://snapshot.debian.org/package/${glibc_source}/${escaped}/ too.")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
