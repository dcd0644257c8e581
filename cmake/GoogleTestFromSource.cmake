# GoogleTest built from source with the project's own compiler, for cross
# builds: Debian's libgtest-dev ships its sources in /usr/src/googletest
# (DECRYPT_GTEST_SOURCE_DIR), and a host library would not link into
# programs for another processor. Its own build defines GTest::gtest and
# GTest::gtest_main, as find_package(GTest) does; nothing of it is installed.
# Its own tests are not built, so neither is the Python that runs some of
# them looked for (seconds at every configure where python3 is a shim).
set(INSTALL_GTEST OFF)
set(gtest_force_shared_crt OFF)
set(CMAKE_DISABLE_FIND_PACKAGE_PythonInterp TRUE)
set(CMAKE_DISABLE_FIND_PACKAGE_Python TRUE)
add_subdirectory(${DECRYPT_GTEST_SOURCE_DIR}/googletest
  ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
unset(CMAKE_DISABLE_FIND_PACKAGE_PythonInterp)
unset(CMAKE_DISABLE_FIND_PACKAGE_Python)
