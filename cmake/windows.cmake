# The Windows tree, cross-compiled with cmake/mingw-w64-x86_64.cmake: the Windows
# forms of the platform seams, the back end (SSH over a libssh built with libgcrypt by
# tests/windows/build_libssh.sh, SFTP, remote paste, local sessions on the pseudo
# console, the usage scan), the program's resources and the test executable (run
# under wine by tests/suites/windows.sh). The window (WebView2) has no Windows build
# here, so the program itself is not linked.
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

# libssh for Windows: its install folder (include/, lib/libssh.a), with the static
# libgcrypt, libgpg-error and zlib of Debian's mingw-w64 packages.
set(MORVALEN_WIN_LIBSSH "" CACHE PATH "libssh built for Windows (tests/windows/build_libssh.sh)")
if(NOT EXISTS "${MORVALEN_WIN_LIBSSH}/lib/libssh.a")
  message(FATAL_ERROR "MORVALEN_WIN_LIBSSH must name the folder tests/windows/build_libssh.sh prints")
endif()
add_library(win_libssh STATIC IMPORTED)
set_target_properties(win_libssh PROPERTIES IMPORTED_LOCATION ${MORVALEN_WIN_LIBSSH}/lib/libssh.a)
target_include_directories(win_libssh SYSTEM INTERFACE ${MORVALEN_WIN_LIBSSH}/include)
target_compile_definitions(win_libssh INTERFACE LIBSSH_STATIC=1)
target_link_libraries(win_libssh INTERFACE gcrypt gpg-error z ws2_32 iphlpapi)

# The back end: the JSON readers, base64, the configuration records with their TOML
# form, servers.toml, known_hosts and the OpenSSH import (their file layer's Windows
# form is src/config/windows/file_io.cpp), the session registry with its queues, SSH
# with its jump chains, SFTP (local files: src/sftp/windows/local_file.cpp), remote
# paste, the local sessions (their loop on the pseudo console:
# src/local/windows/session.cpp) and the usage scan.
file(GLOB WIN_BACKEND_SOURCES CONFIGURE_DEPENDS src/ssh/*.cpp src/sftp/*.cpp src/usage/*.cpp)
list(FILTER WIN_BACKEND_SOURCES EXCLUDE REGEX "/src/sftp/local_file.cpp$")
list(APPEND WIN_BACKEND_SOURCES
  src/base/base64.cpp src/base/json_read.cpp src/base/uuid.cpp src/base/args.cpp src/base/task_pool.cpp
  src/config/records.cpp src/config/toml_io.cpp src/config/text.cpp
  src/config/store.cpp src/config/known_hosts.cpp src/config/ssh_import.cpp src/config/secrets.cpp
  src/session/queue.cpp src/session/manager.cpp src/session/events.cpp src/session/commands.cpp
  src/session/output_flow.cpp src/session/output_window.cpp src/base/threads.cpp src/base/log.cpp
  src/paste/paste_remote.cpp src/local/params.cpp src/local/commands.cpp)
file(GLOB WIN_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*.cpp)
list(APPEND WIN_PLATFORM_SOURCES
  src/platform/windows/clock.cpp src/platform/windows/conpty.cpp src/platform/windows/credential_store.cpp
  src/platform/windows/lower_case.cpp src/platform/windows/paths.cpp src/platform/windows/registry_verb.cpp
  src/platform/windows/single_instance.cpp src/platform/windows/sockets.cpp src/platform/windows/text.cpp
  src/config/windows/file_io.cpp src/config/windows/text.cpp
  src/sftp/windows/local_file.cpp src/local/windows/session.cpp)
add_library(morvalen_win_core STATIC ${WIN_PLATFORM_SOURCES} ${WIN_BACKEND_SOURCES})
# Line costs are summed in a fixed order; a fused multiply-add would round them differently.
set_source_files_properties(src/usage/prices.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
target_include_directories(morvalen_win_core PUBLIC src)
target_include_directories(morvalen_win_core SYSTEM PUBLIC ${WIN_HEADERS})
target_link_libraries(morvalen_win_core PUBLIC win_libssh bcrypt advapi32 shell32 ole32 user32 kernel32)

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
    tests/base/base64_test.cpp tests/config/records_test.cpp tests/usage/scan_test.cpp tests/sftp/packet_test.cpp
    tests/windows/*_test.cpp)
  add_executable(morvalen_win_tests ${WIN_TESTS} tests/windows/hosts.cpp)
  target_include_directories(morvalen_win_tests PRIVATE tests)
  target_link_libraries(morvalen_win_tests PRIVATE morvalen_win_core GTest::gmock GTest::gtest_main version)
  add_dependencies(morvalen_win_tests morvalen_console_probe morvalen_resources)
endif()
