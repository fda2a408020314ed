# The Windows tree, cross-compiled with cmake/mingw-w64-x86_64.cmake: the Windows
# forms of the platform seams, the back-end parts whose libraries build here, the
# program's resources and the test executable (run under wine by tests/suites/windows.sh).
# The window (WebView2) and SSH (libssh and its crypto library) have no Windows
# build here, so the program itself is not linked.
enable_language(RC)

add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000006 WINVER=0x0A00 NOMINMAX)

# Header-only libraries from the build machine: only their own folders are put on
# the include path, never the machine's whole /usr/include.
set(WIN_HEADERS ${CMAKE_BINARY_DIR}/header-only)
foreach(dir nlohmann toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (nlohmann-json3-dev, libtomlplusplus-dev)")
  endif()
  file(MAKE_DIRECTORY ${WIN_HEADERS})
  file(CREATE_LINK /usr/include/${dir} ${WIN_HEADERS}/${dir} SYMBOLIC)
endforeach()

# The back end's portable parts: the JSON readers, base64, the configuration records
# with their TOML form, servers.toml, known_hosts and the OpenSSH import (their file
# layer's Windows form is src/config/windows/file_io.cpp) and the session
# registry with its queues. The local sessions' loop still waits with poll on
# descriptors and has no Windows form yet (the pseudo console itself is built); the
# usage scan's folder walk and reads are POSIX calls without a Windows form yet.
set(WIN_BACKEND_SOURCES
  src/base/base64.cpp src/base/json_read.cpp src/base/uuid.cpp
  src/config/records.cpp src/config/toml_io.cpp src/config/text.cpp
  src/config/store.cpp src/config/known_hosts.cpp src/config/ssh_import.cpp
  src/session/queue.cpp src/session/manager.cpp)
set(WIN_PLATFORM_SOURCES
  src/platform/clock.cpp src/platform/secret_entry.cpp
  src/platform/windows/clock.cpp src/platform/windows/conpty.cpp src/platform/windows/credential_store.cpp
  src/platform/windows/paths.cpp src/platform/windows/registry_verb.cpp src/platform/windows/single_instance.cpp
  src/platform/windows/text.cpp
  src/config/windows/file_io.cpp src/config/windows/text.cpp)
add_library(morvalen_win_core STATIC ${WIN_PLATFORM_SOURCES} ${WIN_BACKEND_SOURCES})
target_include_directories(morvalen_win_core PUBLIC src)
target_include_directories(morvalen_win_core SYSTEM PUBLIC ${WIN_HEADERS})
target_link_libraries(morvalen_win_core PUBLIC bcrypt advapi32 shell32 ole32 user32 kernel32)

# The program file's resources: version block, icon group, application manifest,
# compiled by windres into a module of their own (the program itself is not built),
# which the tests read back.
set(WIN_RES ${CMAKE_SOURCE_DIR}/src/platform/windows/resources)
set(MORVALEN_ICON ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(MORVALEN_MANIFEST ${WIN_RES}/morvalen.manifest)
configure_file(${WIN_RES}/morvalen.rc.in ${CMAKE_BINARY_DIR}/generated/morvalen.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/morvalen.rc PROPERTIES
  OBJECT_DEPENDS "${MORVALEN_ICON};${MORVALEN_MANIFEST}")
add_library(morvalen_resources SHARED ${CMAKE_BINARY_DIR}/generated/morvalen.rc ${WIN_RES}/resources.cpp)
set_target_properties(morvalen_resources PROPERTIES PREFIX "" OUTPUT_NAME morvalen_resources)

if(MORVALEN_BUILD_TESTS)
  set(GTEST_SRC /usr/src/googletest)
  if(NOT EXISTS ${GTEST_SRC}/CMakeLists.txt)
    message(FATAL_ERROR "${GTEST_SRC} is missing (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

  # The console program that the pseudo-console tests run as their shell.
  add_executable(morvalen_console_probe tests/windows/console_probe.cpp)

  # Shared tests that run the same tables as on Linux, then the Windows-only ones.
  file(GLOB WIN_TESTS CONFIGURE_DEPENDS
    tests/base/base64_test.cpp tests/config/records_test.cpp tests/windows/*_test.cpp)
  add_executable(morvalen_win_tests ${WIN_TESTS})
  target_include_directories(morvalen_win_tests PRIVATE tests)
  target_link_libraries(morvalen_win_tests PRIVATE morvalen_win_core GTest::gmock GTest::gtest_main version)
  add_dependencies(morvalen_win_tests morvalen_console_probe morvalen_resources)
endif()
