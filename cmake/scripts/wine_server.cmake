# Starts or stops the wine server of a wine prefix, with its background
# services (see Wine.cmake). Run as
#   cmake -DWINE64=wine64 -DWINESERVER=wineserver -DWINEPREFIX=folder
#         -P wine_server.cmake start|stop
# start makes the prefix when it is missing, and leaves the server running
# until LINGER seconds (300 unless given) after the last wine program ended;
# nothing of the caller is attached to the server or the services. A server
# already running is left as it is. stop ends the server and the services.
cmake_minimum_required(VERSION 3.25)

foreach(variable WINE64 WINESERVER WINEPREFIX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "wine_server.cmake: -D${variable}=... is missing")
  endif()
endforeach()
if(NOT DEFINED LINGER)
  set(LINGER 300)
endif()
# The action is the first argument after the script.
math(EXPR last "${CMAKE_ARGC} - 1")
set(action "${CMAKE_ARGV${last}}")

set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} -all)

if(action STREQUAL "stop")
  # Fails when no server runs: nothing to stop then.
  execute_process(COMMAND ${WINESERVER} -k
    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET)
elseif(action STREQUAL "start")
  # Fails when a server already runs, which is then kept.
  execute_process(COMMAND ${WINESERVER} -p${LINGER}
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  # Makes or updates the prefix, and starts the services.
  execute_process(COMMAND ${WINE64} wineboot -i
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "wine64 wineboot -i in ${WINEPREFIX} failed: ${result}")
  endif()
else()
  message(FATAL_ERROR "wine_server.cmake: start or stop, not \"${action}\"")
endif()
