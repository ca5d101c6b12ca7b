# What `cmake --install` puts under the prefix: the publisher's tool, the
# patch program of this build's target system (the program that
# vermore_add_patch_program() copies and attaches archives to), and the CMake
# package VermorePatch that gives the function to another project:
#
#   <prefix>/bin/vermore-pack[.exe]
#   <prefix>/bin/vermore-patch               (Linux builds)
#   <prefix>/bin/VermorePatch.exe            (Windows builds)
#   <prefix>/lib/cmake/VermorePatch/         VermorePatchConfig.cmake,
#                                            VermorePatchTargets.cmake,
#                                            vermore_patch.cmake
#
# The package names its programs as the imported targets
# VermorePatch::vermore-pack and VermorePatch::vermore-patch (or
# VermorePatch::VermorePatch). The installed patch program carries the demo
# patch, as the built one does; vermore_add_patch_program() replaces it in
# each copy it makes.
include(GNUInstallDirs)
set(VERMORE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VermorePatch)
if(WIN32)
  set(vermore_program VermorePatch)
else()
  set(vermore_program vermore-patch)
endif()
install(TARGETS vermore-pack ${vermore_program} EXPORT VermorePatchTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT VermorePatchTargets NAMESPACE VermorePatch:: DESTINATION ${VERMORE_PACKAGE_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/VermorePatchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VermorePatchConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VermorePatchConfig.cmake ${CMAKE_CURRENT_LIST_DIR}/vermore_patch.cmake
  DESTINATION ${VERMORE_PACKAGE_DIR})
