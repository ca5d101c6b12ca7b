# The layering as the build states it, written for scripts/check_layering.py.
#
#   krt_write_layering(<file>)
#     Call at the end of the top CMakeLists.txt, when every target exists.
#     Writes, one tab-separated record a line, in the order CMake read the
#     directories:
#
#       source    <absolute source root>
#       binary    <absolute binary root>
#       directory <dir> <parent dir>        (".", relative to the source root)
#       target    <name> <type> <dir>       (<dir>: the CMakeLists.txt that made it)
#       link      <name> <dependency>       the target's own link libraries
#       usage     <name> <dependency>       what it passes on to its dependents
#       linkonly  <name> <dependency>       passed on for linking, not for headers
#       unread    <name> <text>             a generator expression the check
#                                           cannot follow (it fails on it)
#
#     Dependencies are written as the project's target names (aliases
#     resolved); system libraries and imported targets are left out, as are
#     directories outside the source root (GoogleTest's sources in the
#     Windows builds).

function(_krt_layering_dependency out name)
  set(result "")
  if(name MATCHES "^::@")
    # CMake's marker of a target_link_libraries() call from another directory.
  elseif(name MATCHES "^\\$<LINK_ONLY:(.+)>$")
    _krt_layering_dependency(inner "${CMAKE_MATCH_1}")
    if(inner)
      set(result "linkonly;${inner}")
    endif()
  elseif(name MATCHES "^\\$<")
    set(result "unread;${name}")
  elseif(TARGET "${name}")
    get_target_property(aliased "${name}" ALIASED_TARGET)
    if(aliased)
      set(name "${aliased}")
    endif()
    get_target_property(imported "${name}" IMPORTED)
    get_target_property(dir "${name}" SOURCE_DIR)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE inside)
    if(NOT imported AND inside)
      set(result "plain;${name}")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(_krt_layering_directory out dir parent)
  set(text "")
  cmake_path(RELATIVE_PATH dir BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE rel)
  string(APPEND text "directory\t${rel}\t${parent}\n")
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    string(APPEND text "target\t${target}\t${type}\t${rel}\n")
    set(own "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${target} LINK_LIBRARIES)
    endif()
    get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
    foreach(kind link usage)
      if(kind STREQUAL "link")
        set(list "${own}")
      else()
        set(list "${passed}")
      endif()
      if(NOT list)
        continue()
      endif()
      foreach(dependency ${list})
        _krt_layering_dependency(resolved "${dependency}")
        if(NOT resolved)
          continue()
        endif()
        list(GET resolved 0 how)
        list(GET resolved 1 name)
        if(how STREQUAL "linkonly" OR how STREQUAL "unread")
          string(APPEND text "${how}\t${target}\t${name}\n")
        else()
          string(APPEND text "${kind}\t${target}\t${name}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE inside)
    if(inside)
      _krt_layering_directory(sub "${subdir}" "${rel}")
      string(APPEND text "${sub}")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(krt_write_layering file)
  _krt_layering_directory(text "${PROJECT_SOURCE_DIR}" "")
  file(WRITE "${file}" "source\t${PROJECT_SOURCE_DIR}\nbinary\t${PROJECT_BINARY_DIR}\n${text}")
endfunction()
