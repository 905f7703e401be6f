# Installation and packaging. Included from the top-level CMakeLists.txt.
#
#   cmake --install build/release                      # <prefix>/lib/vst, <prefix>/lib/lv2 (default /usr/local) and <prefix>/bin/zem-host
#   cmake --build --preset release --target install-user   # the plug-ins into ~/.vst and ~/.lv2
#   (cd build/release && cpack)                         # a .deb: /usr/lib/vst/*.so, /usr/lib/lv2/*.lv2 and /usr/bin/zem-host
#
# The plug-ins install as component "plugins" (cmake/ZemPlugin.cmake), zem-host as "tools".

set(CPACK_PACKAGE_NAME "kelderwick-plugins")
set(CPACK_PACKAGE_VENDOR "Kelderwick Engineering")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Eight VST 2.4 and LV2 audio effect plug-ins for Linux hosts, and the zem-host tool")
set(CPACK_PACKAGE_DESCRIPTION
  "Slopecut, Echolane, Stereokit, Tonewarp, Choralis, Bitgrind, Bandfork and Softedge: effect\
 plug-ins for hosts that load VST 2.4 libraries from /usr/lib/vst or LV2 bundles from\
 /usr/lib/lv2, and zem-host, a command-line host to inspect, render, benchmark and measure them.")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelderwick Engineering")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# What the libraries and zem-host link against (libsndfile and liblilv only for zem-host).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libsndfile1 (>= 1.0.31), liblilv-0-0 (>= 0.24)")
set(CPACK_DEBIAN_PACKAGE_PROVIDES "vst-plugin, lv2-plugin")
# Only what a user needs: the plug-ins and the tool, not the test or fuzz builds.
set(CPACK_COMPONENTS_ALL plugins tools)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)

# install-user: copies every VST 2.4 library to ~/.vst (and, through the formats' own targets,
# the other formats' files), $HOME read when the target runs.
function(zem_add_install_user_target)
  get_property(plugins GLOBAL PROPERTY ZEM_PLUGINS)
  set(files "")
  set(targets "")
  foreach(name IN LISTS plugins)
    list(APPEND files "$<TARGET_FILE:plugin_${name}>")
    list(APPEND targets "plugin_${name}")
  endforeach()
  set(script "${CMAKE_BINARY_DIR}/zem_install_user.cmake")
  file(WRITE "${script}" [=[
set(folder "$ENV{HOME}/.vst")
file(MAKE_DIRECTORY "${folder}")
foreach(f IN LISTS FILES)
  file(COPY "${f}" DESTINATION "${folder}")
  get_filename_component(n "${f}" NAME)
  message(STATUS "Installed: ${folder}/${n}")
endforeach()
]=])
  add_custom_target(install-user
    COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" -P "${script}"
    DEPENDS ${targets}
    COMMENT "Copying the plug-ins to ~/.vst"
    VERBATIM)
  # Each further format copies its own files (cmake/ZemLv2.cmake: ~/.lv2).
  if(TARGET install-user-lv2)
    add_dependencies(install-user install-user-lv2)
  endif()
endfunction()
# Deferred to the end of the top-level directory, so every plug-in is known wherever this file is included.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zem_add_install_user_target)
