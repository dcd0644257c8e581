# Run by CPack after it made an archive (CPACK_POST_BUILD_SCRIPTS): packs
# the archive again from the same staged files so that the same files give
# the same bytes, whoever builds them, where and when. CPack's own archives
# list files in the order the file system gives them, and its zip records
# the builder's user and time zone.
#
# Entries are sorted by name, dated SOURCE_DATE_EPOCH (see
# cpack_project.cmake), owned by root, and writable by their owner alone.
# A .tar.gz is made with GNU tar and gzip -n (both on every Debian system),
# a .zip with Info-ZIP's zip (the zip package) without extra attributes, in
# UTC.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set (cpack_project.cmake)")
endif()
cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH stage)
cmake_path(GET CPACK_TEMPORARY_DIRECTORY FILENAME folder)

foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${archive}")
  if(archive MATCHES "\\.tar\\.gz$")
    execute_process(
      COMMAND tar --create --format=gnu --sort=name --mtime=@${epoch}
        --owner=0 --group=0 --numeric-owner --mode=go-w,a+rX --file=-
        -- "${folder}"
      COMMAND gzip -9 -n
      WORKING_DIRECTORY "${stage}"
      OUTPUT_FILE "${archive}"
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(archive MATCHES "\\.zip$")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}"
      "${stage}/${folder}/*")
    list(SORT files)
    execute_process(
      COMMAND touch -d @${epoch} ${files}
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY "${stage}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
        zip -q -X -9 "${archive}" -- ${files}
      WORKING_DIRECTORY "${stage}"
      COMMAND_ERROR_IS_FATAL ANY)
  else()
    message(FATAL_ERROR "reproducible_archive.cmake: ${archive} is not a "
      ".tar.gz or a .zip")
  endif()
endforeach()
cmake_policy(POP)
