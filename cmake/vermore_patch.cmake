# vermore_add_patch_program(<name>
#     SOURCE_DIR <dir>          the game's files as the patch leaves them
#     [FROM <old-dir>]          the release the patch applies to: only the files
#                               of SOURCE_DIR that it lacks or that differ are stored
#     [NO_DELTA]                with FROM: store changed files whole, never as their
#                               difference from the old file (by default a changed
#                               file is a delta whenever that is smaller)
#     [TYPE <encode-type>]      encode type of the entries (default raw)
#     [RULES <glob>=<type>...]  encode types by path, the first match winning
#     [LEVEL <1-9>]             compression level of the orvas_* types (default 6)
#     [PASSWORD_FILE <file>]    refused: the patch program opens its entries without
#                               a password, so it could not apply such an archive
#                               (the enciphered types still encipher, with the keys
#                               of no password)
#     [MTIME <time>]            time stamp of every entry (default: the environment's
#                               SOURCE_DATE_EPOCH when the build runs, else the files')
#     [VERSION <version>]       the release the patch makes (default: VERMORE_PATCH_VERSION,
#                               else 1.01); it must be the version PROGRAM stamps
#     [APPLIES_TO <version>...] the releases the patch applies to (default: any)
#     [CHECK hashes|version]    what the patch program checks before it changes
#                               anything: the old files' hashes and the version
#                               (default), or the version only
#     [UNCHECKED <glob>...]     files whose old content is not checked (settings)
#     [PROGRAM <target>]        the patch program that carries the archive (default:
#                               VermorePatch on Windows, vermore-patch elsewhere,
#                               or the package's VermorePatch::<that name>)
#     [OUTPUT <file>])          default: <binary dir>/patches/<name><executable suffix>
#
# Builds a patch program for the build's target system (Windows i686 with the
# win32 preset, Windows x86_64 with win64, Linux with the native presets): the
# archive <name>.orv is built from the directories with the publisher's tool
# and attached to a copy of PROGRAM, as the resource RT_RCDATA/IDR_ARCHIVE of
# a Windows program or appended behind a trailer otherwise. With FROM or
# VERSION the manifest <name>.orv.manifest is built too (the versions, the
# SHA-256 of every file, with FROM the removals and new directories, and
# which changed files travel as deltas) and carried beside the archive;
# with neither, the archive is plain and the
# program carries no manifest. The target <name>
# is built by default. When <name> is itself an executable target of the
# project, the archive is attached to that program in place after each link.
#
# Where the function comes from: this tree's own build, a publisher's project
# that adds the tree (add_subdirectory(<checkout> vermore EXCLUDE_FROM_ALL), or
# FetchContent), or the installed package (find_package(VermorePatch), whose
# programs are the imported targets VermorePatch::vermore-pack and
# VermorePatch::vermore-patch or VermorePatch::VermorePatch).
#
# The tool runs on the build machine: native builds use the vermore-pack they
# build, or the package's; cross builds use the native tool named by
# KRT_HOST_PACK_TOOL (the presets name build/debug/tools/vermore-pack) or,
# when that is empty and the sources are at hand, build one of their own in
# <build>/host-tool.
#
# The same directories, options and program give the same patch program, byte
# for byte, when SOURCE_DATE_EPOCH or MTIME fixes the time stamps; Windows
# programs that carry a patch are linked without the link time in their
# header for that.
include_guard(GLOBAL)
set(KRT_HOST_PACK_TOOL "" CACHE FILEPATH "A native vermore-pack, for building patch archives in cross builds")

# Sets <out_tool> to the command of the host tool and <out_depends> to what a
# custom command that runs it depends on.
function(_vermore_pack_tool out_tool out_depends)
  # This file lives in cmake/ of the source tree, or beside the package's
  # other files when installed (no sources there).
  get_filename_component(source_root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  if(NOT CMAKE_CROSSCOMPILING AND TARGET vermore-pack)
    set(${out_tool} $<TARGET_FILE:vermore-pack> PARENT_SCOPE)
    set(${out_depends} vermore-pack PARENT_SCOPE)
  elseif(NOT CMAKE_CROSSCOMPILING AND TARGET VermorePatch::vermore-pack)
    set(${out_tool} $<TARGET_FILE:VermorePatch::vermore-pack> PARENT_SCOPE)
    set(${out_depends} $<TARGET_FILE:VermorePatch::vermore-pack> PARENT_SCOPE)
  elseif(KRT_HOST_PACK_TOOL)
    set(${out_tool} ${KRT_HOST_PACK_TOOL} PARENT_SCOPE)
    set(${out_depends} "" PARENT_SCOPE)
  elseif(EXISTS ${source_root}/tools/vermore_pack.cpp)
    set(host_dir ${CMAKE_BINARY_DIR}/host-tool)
    if(NOT TARGET vermore_host_tool)
      include(ExternalProject)
      ExternalProject_Add(vermore_host_tool
        SOURCE_DIR ${source_root}
        BINARY_DIR ${host_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKRT_TESTS=OFF -DKRT_BENCH=OFF -DKRT_INSTALL=OFF
        BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_dir} --target vermore-pack
        INSTALL_COMMAND ""
        BUILD_BYPRODUCTS ${host_dir}/tools/vermore-pack
        BUILD_ALWAYS ON)
    endif()
    set(${out_tool} ${host_dir}/tools/vermore-pack PARENT_SCOPE)
    set(${out_depends} vermore_host_tool PARENT_SCOPE)
  else()
    message(FATAL_ERROR "vermore_add_patch_program: this build cross-compiles for ${CMAKE_SYSTEM_NAME} and "
                        "the installed package has no tool for the build machine: set KRT_HOST_PACK_TOOL to a "
                        "vermore-pack built for it")
  endif()
endfunction()

# Sets <out> to the patch program of the target system: this tree's target,
# else the installed package's.
function(_vermore_patch_program out)
  if(WIN32)
    set(own VermorePatch)
  else()
    set(own vermore-patch)
  endif()
  foreach(candidate ${own} VermorePatch::${own})
    if(TARGET ${candidate})
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "vermore_add_patch_program: no patch program ${own}: add the vermore tree with "
                      "add_subdirectory() or FetchContent, or find_package(VermorePatch), first")
endfunction()

function(vermore_add_patch_program name)
  cmake_parse_arguments(ARG "NO_DELTA" "SOURCE_DIR;FROM;TYPE;LEVEL;PASSWORD_FILE;MTIME;PROGRAM;OUTPUT;VERSION;CHECK"
                        "RULES;APPLIES_TO;UNCHECKED" ${ARGN})
  if(NOT ARG_SOURCE_DIR)
    message(FATAL_ERROR "vermore_add_patch_program(${name}): SOURCE_DIR is required")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vermore_add_patch_program(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(source_dir ${ARG_SOURCE_DIR} ABSOLUTE)
  _vermore_pack_tool(tool tool_depends)

  set(in_place FALSE)
  if(TARGET ${name})
    get_target_property(kind ${name} TYPE)
    if(NOT kind STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "vermore_add_patch_program(${name}): ${name} is a target but not a program")
    endif()
    set(in_place TRUE)
  endif()

  # The manifest: with FROM, or with a VERSION of its own.
  set(with_manifest FALSE)
  if(ARG_FROM OR DEFINED ARG_VERSION)
    set(with_manifest TRUE)
  elseif(ARG_APPLIES_TO OR ARG_CHECK OR ARG_UNCHECKED)
    message(FATAL_ERROR "vermore_add_patch_program(${name}): APPLIES_TO, CHECK and UNCHECKED go into the "
                        "manifest, which is built with FROM or VERSION")
  endif()
  set(build_version ${VERMORE_PATCH_VERSION})
  if(NOT build_version)
    set(build_version 1.01)
  endif()
  set(version ${build_version})
  if(DEFINED ARG_VERSION)
    set(version ${ARG_VERSION})
  endif()
  if(ARG_CHECK AND NOT ARG_CHECK MATCHES "^(hashes|version)$")
    message(FATAL_ERROR "vermore_add_patch_program(${name}): CHECK is hashes or version, not ${ARG_CHECK}")
  endif()
  # The program stamps the version it was built with; a manifest that says
  # another would have the patch refuse or misreport every installation.
  if(in_place)
    set(stamping ${name})
  else()
    set(stamping ${ARG_PROGRAM})
    if(NOT stamping)
      _vermore_patch_program(stamping)
    endif()
  endif()
  if(with_manifest AND TARGET ${stamping} AND NOT version STREQUAL build_version)
    message(FATAL_ERROR "vermore_add_patch_program(${name}): VERSION ${version}, but the program ${stamping} "
                        "stamps ${build_version} (VERMORE_PATCH_VERSION); configure with "
                        "-DVERMORE_PATCH_VERSION=${version} to build a patch for ${version}")
  endif()

  # The archive.
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/${name}.orv)
  set(manifest ${archive}.manifest)
  set(build_args)
  set(inputs)
  if(ARG_FROM)
    get_filename_component(from_dir ${ARG_FROM} ABSOLUTE)
    list(APPEND build_args --from ${from_dir} --to ${source_dir})
    file(GLOB_RECURSE from_files CONFIGURE_DEPENDS ${from_dir}/*)
    list(APPEND inputs ${from_files})
    if(ARG_NO_DELTA)
      list(APPEND build_args --no-delta)
    endif()
  else()
    if(ARG_NO_DELTA)
      message(FATAL_ERROR "vermore_add_patch_program(${name}): NO_DELTA goes with FROM (deltas are made against it)")
    endif()
    list(APPEND build_args ${source_dir})
  endif()
  if(ARG_TYPE)
    list(APPEND build_args --type ${ARG_TYPE})
  endif()
  foreach(rule ${ARG_RULES})
    list(APPEND build_args --rule ${rule})
  endforeach()
  if(ARG_LEVEL)
    list(APPEND build_args --level ${ARG_LEVEL})
  endif()
  if(ARG_PASSWORD_FILE)
    message(FATAL_ERROR "vermore_add_patch_program(${name}): PASSWORD_FILE cannot be used: the patch program "
                        "opens its entries without a password, so a program carrying entries built with one "
                        "could not apply them. Leave it out; the enciphered types still encipher, with the keys "
                        "of no password.")
  endif()
  if(ARG_MTIME)
    list(APPEND build_args --mtime ${ARG_MTIME})
  endif()
  set(outputs ${archive})
  if(with_manifest)
    list(APPEND build_args --release ${version} --manifest ${manifest})
    foreach(applies_to ${ARG_APPLIES_TO})
      list(APPEND build_args --applies-to ${applies_to})
    endforeach()
    if(ARG_CHECK)
      list(APPEND build_args --check ${ARG_CHECK})
    endif()
    foreach(glob ${ARG_UNCHECKED})
      list(APPEND build_args --unchecked ${glob})
    endforeach()
    list(APPEND outputs ${manifest})
    set(attach_manifest --manifest ${manifest})
    # The old release is at hand: attach rebuilds every delta from it and
    # checks the result's SHA-256.
    if(ARG_FROM)
      list(APPEND attach_manifest --from ${from_dir})
    endif()
  else()
    # A manifest left beside the archive by an earlier configuration is not
    # carried.
    set(attach_manifest --no-manifest)
  endif()
  file(GLOB_RECURSE source_files CONFIGURE_DEPENDS ${source_dir}/*)
  list(APPEND inputs ${source_files})
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${tool} build --quiet --force ${build_args} ${archive}
    DEPENDS ${inputs} ${tool_depends}
    COMMENT "Building the patch archive ${name}.orv from ${ARG_SOURCE_DIR}"
    VERBATIM)

  # The link time that the linker would stamp into a Windows program would
  # make every build differ.
  if(in_place)
    if(WIN32)
      target_link_options(${name} PRIVATE -Wl,--no-insert-timestamp)
    endif()
    add_custom_target(${name}_archive DEPENDS ${outputs})
    add_dependencies(${name} ${name}_archive)
    # A changed archive or manifest relinks the program, which attaches them again.
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${outputs})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${tool} attach ${attach_manifest} $<TARGET_FILE:${name}> ${archive}
      COMMENT "Attaching ${name}.orv to ${name}"
      VERBATIM)
    return()
  endif()

  set(program ${stamping})
  get_target_property(imported ${program} IMPORTED)
  if(WIN32 AND NOT imported)
    target_link_options(${program} PRIVATE -Wl,--no-insert-timestamp)
  endif()
  set(output ${ARG_OUTPUT})
  if(NOT output)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/patches/${name}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${tool} attach --force ${attach_manifest} $<TARGET_FILE:${program}> ${archive} -o ${output}
    DEPENDS ${outputs} ${program} $<TARGET_FILE:${program}> ${tool_depends}
    COMMENT "Building the patch program ${output}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output})
endfunction()
