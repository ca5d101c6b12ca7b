# krt_attach_archive(<program target> <archive file>)
#
# After <program target> is linked, attaches <archive file> to it with the
# publisher's tool: as the resource "IDR_ARCHIVE" of type "RT_RCDATA" for a
# Windows program, appended behind a trailer for any other program. The tool
# must run on the build machine: native builds use the vermore-pack they
# build; cross builds use the native tool named by KRT_HOST_PACK_TOOL (for
# example build/debug/tools/vermore-pack) and skip the step when it is unset.
#
# Include this file before calling it (include(${CMAKE_SOURCE_DIR}/tools/attach.cmake)).
set(KRT_HOST_PACK_TOOL "" CACHE FILEPATH "A native vermore-pack, for attaching archives in cross builds")

function(krt_attach_archive program archive)
  if(CMAKE_CROSSCOMPILING)
    if(NOT KRT_HOST_PACK_TOOL)
      message(STATUS "${program}: no archive attached (set KRT_HOST_PACK_TOOL to a native vermore-pack)")
      return()
    endif()
    set(tool ${KRT_HOST_PACK_TOOL})
  else()
    set(tool $<TARGET_FILE:vermore-pack>)
    add_dependencies(${program} vermore-pack)
  endif()
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${tool} attach $<TARGET_FILE:${program}> ${archive}
    COMMENT "Attaching ${archive} to ${program}"
    VERBATIM)
endfunction()
