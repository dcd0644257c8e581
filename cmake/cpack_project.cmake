# Read by CPack before it packs (CPACK_PROJECT_CONFIG_FILE): sets
# SOURCE_DATE_EPOCH, the date CPack gives every file and entry, unless it is
# set already, to the time of the last commit of the source folder, or,
# outside git, to midnight UTC of the newest release's date.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_DECRYPT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch RESULT_VARIABLE result ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch "${CPACK_DECRYPT_RELEASE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
