# Build helpers shared by every subsystem.
#
#   krt_library(<name> DEPS <targets...>)
#     A static library of every .cpp in the calling directory (and, for the
#     platform layer, the win32/ or posix/ subdirectory that fits the target).
#
#   krt_unit_test(<name> [WINDOWS] SOURCES <files...> DEPS <targets...>)
#     A GoogleTest program. Native builds register it with ctest. With
#     WINDOWS it is also built by the Windows presets (GoogleTest compiled
#     from its Debian sources), and scripts/test.sh runs it under wine64:
#     use it for tests of code that differs on Windows.

function(krt_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    file(GLOB os_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
  else()
    file(GLOB os_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  endif()
  if(NOT srcs AND NOT os_srcs AND NOT ARG_EXTRA)
    # Header-only so far.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${os_srcs} ${ARG_EXTRA})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(krt_unit_test name)
  cmake_parse_arguments(ARG "WINDOWS" "" "SOURCES;DEPS" ${ARGN})
  if(WIN32 AND NOT ARG_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KRT_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT WIN32)
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()
