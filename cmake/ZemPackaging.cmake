# Installation and packaging. Included from the top-level CMakeLists.txt.
#
#   cmake --install build/release                      # <prefix>/lib/vst, <prefix>/lib/clap, <prefix>/lib/lv2 (default /usr/local), <prefix>/bin/zem-host
#   cmake --build --preset release --target install-user   # the plug-ins into ~/.vst, ~/.clap and ~/.lv2
#   (cd build/release && cpack)                         # a .deb: /usr/lib/vst/*.so, /usr/lib/clap/*.clap, /usr/lib/lv2/*.lv2, /usr/bin/zem-host
#
# The plug-ins install as component "plugins" (cmake/ZemPlugin.cmake), zem-host and its manual
# page as "tools", the factory presets as "presets" (presets/CMakeLists.txt), the plug-ins'
# manual pages as "manual" (in the documentation folder).

set(CPACK_PACKAGE_NAME "kelderwick-plugins")
set(CPACK_PACKAGE_VENDOR "Kelderwick Engineering")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Eight audio effect plug-ins (VST 2.4, CLAP, LV2) and the zem-host tool")
# Debian wants the extended description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION [=[Slopecut, Echolane, Stereokit, Tonewarp, Choralis, Bitgrind, Bandfork and
Softedge: a filter, a stereo delay, a channel utility, a pitch shifter, an
ensemble, a bit crusher, a band splitter and a soft clipper, for hosts that
load VST 2.4 libraries from /usr/lib/vst, CLAP plug-ins from /usr/lib/clap or
LV2 bundles from /usr/lib/lv2.
.
Factory presets for each, as .fxp programs and an .fxb bank any VST 2.4 host
loads, in /usr/share/kelderwick-plugins/presets; a manual page for each in
/usr/share/doc/kelderwick-plugins/manual.
.
zem-host, a command-line host, inspects, renders, benchmarks and measures
them and other vendors' plug-ins.]=])
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelderwick Engineering <packaging@kelderwick.engineering>")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# What the libraries and zem-host link against (libsndfile and liblilv only for zem-host).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libsndfile1 (>= 1.0.31), liblilv-0-0 (>= 0.24)")
set(CPACK_DEBIAN_PACKAGE_PROVIDES "vst-plugin, lv2-plugin")
# The licence goes with every component; the changelog and the copyright file
# where Debian looks for them, compressed as Debian wants (no timestamp, so the
# package builds the same every time).
set(ZEM_DOC_DIR share/doc/${CPACK_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(zem_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
foreach(component IN ITEMS plugins tools presets manual)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${ZEM_DOC_DIR} COMPONENT ${component})
endforeach()

# The plug-ins' manual pages with the pictures they show (the pages link them as ../<name>.png,
# so the layout of docs/ is kept), and zem-host's manual.
file(GLOB zem_manual_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/manual/*.md)
file(GLOB zem_manual_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${zem_manual_pages} DESTINATION ${ZEM_DOC_DIR}/manual COMPONENT manual)
install(FILES ${zem_manual_pictures} ${PROJECT_SOURCE_DIR}/docs/zem-host.md DESTINATION ${ZEM_DOC_DIR} COMPONENT manual)

# Only what a user needs: the plug-ins, the tool, the presets and the manuals, not the test or
# fuzz builds.
set(CPACK_COMPONENTS_ALL plugins tools presets manual)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)

# install-user: copies every VST 2.4 library to ~/.vst and every CLAP plug-in to ~/.clap
# (and, through the formats' own targets, the LV2 bundles to ~/.lv2), $HOME read when the
# target runs.
function(zem_add_install_user_target)
  get_property(plugins GLOBAL PROPERTY ZEM_PLUGINS)
  set(files "")
  set(clap_files "")
  set(targets "")
  foreach(name IN LISTS plugins)
    list(APPEND files "$<TARGET_FILE:plugin_${name}>")
    list(APPEND clap_files "$<TARGET_FILE:clap_${name}>")
    list(APPEND targets "plugin_${name}" "clap_${name}")
  endforeach()
  set(script "${CMAKE_BINARY_DIR}/zem_install_user.cmake")
  file(WRITE "${script}" [=[
foreach(pair IN ITEMS ".vst|FILES" ".clap|CLAP_FILES")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 sub)
  list(GET pair 1 var)
  set(folder "$ENV{HOME}/${sub}")
  file(MAKE_DIRECTORY "${folder}")
  foreach(f IN LISTS ${var})
    file(COPY "${f}" DESTINATION "${folder}")
    get_filename_component(n "${f}" NAME)
    message(STATUS "Installed: ${folder}/${n}")
  endforeach()
endforeach()
]=])
  add_custom_target(install-user
    COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" "-DCLAP_FILES=${clap_files}" -P "${script}"
    DEPENDS ${targets}
    COMMENT "Copying the plug-ins to ~/.vst and ~/.clap"
    VERBATIM)
  # Each further format copies its own files (cmake/ZemLv2.cmake: ~/.lv2).
  if(TARGET install-user-lv2)
    add_dependencies(install-user install-user-lv2)
  endif()
endfunction()
# Deferred to the end of the top-level directory, so every plug-in is known wherever this file is included.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zem_add_install_user_target)
