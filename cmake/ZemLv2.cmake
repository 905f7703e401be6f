# LV2: one bundle per plug-in, <build>/lv2/<EffectName>.lv2/, holding the library
# <EffectName>.so (exporting lv2_descriptor only), manifest.ttl and <EffectName>.ttl.
# The Turtle is written at build time by a small generator compiled from the
# plug-in's own class (zem/lv2/turtle.hpp), so it always describes the code.
# Installed to <prefix>/lib/lv2 (cmake --install, the .deb: /usr/lib/lv2) and by
# install-user to ~/.lv2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LV2 IMPORTED_TARGET lv2)
if(NOT LV2_FOUND)
  message(FATAL_ERROR "The LV2 headers are missing: install lv2-dev (scripts/setup-debian.sh does)")
endif()

set(ZEM_LV2_OUTPUT_DIR ${CMAKE_BINARY_DIR}/lv2)
if(NOT DEFINED ZEM_LV2_INSTALL_DIR)
  set(ZEM_LV2_INSTALL_DIR lib/lv2 CACHE STRING "Where the LV2 bundles are installed")
endif()

# install-user's LV2 part: every bundle of the build into ~/.lv2, $HOME read when
# the target runs. install-user (cmake/ZemPackaging.cmake) depends on it.
set(zem_lv2_install_user_script ${CMAKE_BINARY_DIR}/zem_install_user_lv2.cmake)
file(WRITE ${zem_lv2_install_user_script} [=[
set(folder "$ENV{HOME}/.lv2")
file(MAKE_DIRECTORY "${folder}")
file(GLOB bundles LIST_DIRECTORIES true "${BUNDLES}/*.lv2")
foreach(b IN LISTS bundles)
  get_filename_component(n "${b}" NAME)
  file(REMOVE_RECURSE "${folder}/${n}")
  file(COPY "${b}" DESTINATION "${folder}")
  message(STATUS "Installed: ${folder}/${n}")
endforeach()
]=])
add_custom_target(install-user-lv2
  COMMAND ${CMAKE_COMMAND} "-DBUNDLES=${ZEM_LV2_OUTPUT_DIR}" -P "${zem_lv2_install_user_script}"
  COMMENT "Copying the LV2 bundles to ~/.lv2"
  VERBATIM)

function(zem_add_lv2_plugin name)
  set(target lv2_${name})
  set(bundle ${ZEM_LV2_OUTPUT_DIR}/${name}.lv2)
  zem_add_format_library(${target} ${name} zem/lv2/entry.hpp ZEM_LV2_ENTRY
                         ${PROJECT_SOURCE_DIR}/cmake/lv2-exports.version)
  target_link_libraries(${target} PRIVATE PkgConfig::LV2)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${bundle})

  # The Turtle generator: the plug-in's header and the generator's main.
  get_property(class GLOBAL PROPERTY ZEM_PLUGIN_${name}_CLASS)
  get_property(header GLOBAL PROPERTY ZEM_PLUGIN_${name}_HEADER)
  get_property(dir GLOBAL PROPERTY ZEM_PLUGIN_${name}_DIR)
  set(generator lv2_turtle_${name})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${generator}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"#include \"${header}\"
#include \"zem/lv2/turtle.hpp\"

ZEM_LV2_TURTLE_MAIN(${class})
")
  add_executable(${generator} ${source})
  target_link_libraries(${generator} PRIVATE zem::framework zem_options PkgConfig::LV2)
  target_include_directories(${generator} PRIVATE ${dir})
  add_custom_command(
    OUTPUT ${bundle}/manifest.ttl ${bundle}/${name}.ttl
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}
    COMMAND ${generator} ${bundle} $<TARGET_FILE_NAME:${target}>
    DEPENDS ${generator}
    COMMENT "Describing ${name}.lv2"
    VERBATIM)
  add_custom_target(${target}_turtle DEPENDS ${bundle}/manifest.ttl ${bundle}/${name}.ttl)
  # Building the library builds the whole bundle.
  add_dependencies(${target} ${target}_turtle)
  add_dependencies(install-user-lv2 ${target})

  install(TARGETS ${target} LIBRARY DESTINATION ${ZEM_LV2_INSTALL_DIR}/${name}.lv2 COMPONENT plugins)
  install(DIRECTORY ${bundle}/ DESTINATION ${ZEM_LV2_INSTALL_DIR}/${name}.lv2 COMPONENT plugins
          FILES_MATCHING PATTERN "*.ttl")
endfunction()
