# Wine for the programs of a Windows cross build (toolchains/windows.cmake):
# a wine prefix of the build's own, and its wine server and background
# services started before any program of the build runs, with nothing
# attached to them. A wine program that finds no server starts one, and the
# services the server then starts keep that program's standard output and
# error open until the server ends: a test would seem to last until the end
# of the run, and a test discovery would wait for it.
#
# The target wine-prefix, which every test program depends on, starts them
# before the tests are discovered; the CTest fixture "wine" starts them
# before the tests run (wine.start) and stops them after (wine.stop). The
# prefix is made on first use.

set(wine_server_command ${CMAKE_COMMAND}
  -DWINE64=${DECRYPT_WINE64} -DWINESERVER=${DECRYPT_WINESERVER}
  -DWINEPREFIX=${DECRYPT_WINEPREFIX}
  -P ${PROJECT_SOURCE_DIR}/cmake/scripts/wine_server.cmake)

add_custom_target(wine-prefix
  COMMAND ${wine_server_command} start
  COMMENT "Starting wine in ${DECRYPT_WINEPREFIX}"
  VERBATIM)

# The fixture every test of the build's programs needs.
set(DECRYPT_TEST_FIXTURES wine)
if(BUILD_TESTING)
  add_test(NAME wine.start COMMAND ${wine_server_command} start)
  add_test(NAME wine.stop COMMAND ${wine_server_command} stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
