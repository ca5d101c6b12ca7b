# Build helpers shared by every subsystem.
#
# The source root is PROJECT_SOURCE_DIR, not CMAKE_SOURCE_DIR: the tree also
# builds as a subdirectory of a publisher's own project.
#
#   krt_library(<name> DEPS <targets...>)
#     A static library of every .cpp in the calling directory (and, for the
#     platform layer, the win32/ or posix/ subdirectory that fits the target).
#     Its headers, spelled from the source root ("archive/archive.h"), are
#     seen by the targets that link it. DEPS are the libraries whose headers
#     the directory's files include: scripts/check_layering.py holds every
#     include to them, since the one include root cannot.
#
#   krt_exported_functions(<out-var>)
#     The names of the functions the foundation headers declare with
#     KRT_EXPORT (a declaration's first line starts with KRT_EXPORT and
#     carries the name). Editing a header configures again.
#
#   krt_unit_test(<name> [WINDOWS] SOURCES <files...> DEPS <targets...>)
#     A GoogleTest program. Native builds register it with ctest. With
#     WINDOWS it is also built by the Windows presets (GoogleTest compiled
#     from its Debian sources), and scripts/test.sh runs it under wine64:
#     use it for tests of code that differs on Windows.
#     Names: <subsystem>_<unit>_test (foundation_heap_test,
#     files_attached_archive_test), or <subsystem>_test for one program over
#     a whole subsystem; the GoogleTest suites inside are named after the
#     class or unit they test (Heap, RawFilePosix), without a Test suffix.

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
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${os_srcs} ${ARG_EXTRA})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(krt_unit_test name)
  cmake_parse_arguments(ARG "WINDOWS" "" "SOURCES;DEPS" ${ARGN})
  if(WIN32 AND NOT ARG_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KRT_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT WIN32)
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()

function(krt_exported_functions out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/foundation/*.h)
  set(names)
  foreach(header ${headers})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    file(STRINGS ${header} lines REGEX "^KRT_EXPORT ")
    foreach(line ${lines})
      if(NOT line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ ]*\\(")
        message(FATAL_ERROR "${header}: no function name in '${line}'")
      endif()
      list(APPEND names ${CMAKE_MATCH_1})
    endforeach()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no KRT_EXPORT declaration found under foundation/")
  endif()
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
