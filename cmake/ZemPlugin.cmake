# zem_add_plugin(<EffectName> CLASS <namespace::Plugin> HEADER <file.hpp>)
#
# Declares one plug-in, whose class is format-neutral, and builds it in every
# format the suite ships: each format's own function below (and in the format's
# cmake file) writes the entry source for the class and builds one library.
#
# Many copies of the framework share one host process, so every library exports
# its format's entry points only: hidden visibility for everything else, no GNU
# unique symbols (they would bind across plug-ins and keep the library from
# unloading), and a version script.
set(ZEM_PLUGIN_OUTPUT_DIR ${CMAKE_BINARY_DIR}/vst)
set_property(GLOBAL PROPERTY ZEM_PLUGINS "")

if(NOT DEFINED ZEM_VST_INSTALL_DIR)
  set(ZEM_VST_INSTALL_DIR lib/vst CACHE STRING "Where the VST 2.4 libraries are installed")
endif()

function(zem_add_plugin name)
  cmake_parse_arguments(ARG "" "CLASS;HEADER" "" ${ARGN})
  if(NOT ARG_CLASS OR NOT ARG_HEADER)
    message(FATAL_ERROR "zem_add_plugin(${name}): CLASS and HEADER are required")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEM_PLUGINS ${name})
  set_property(GLOBAL PROPERTY ZEM_PLUGIN_${name}_CLASS ${ARG_CLASS})
  set_property(GLOBAL PROPERTY ZEM_PLUGIN_${name}_HEADER ${ARG_HEADER})
  set_property(GLOBAL PROPERTY ZEM_PLUGIN_${name}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  zem_add_vst2_plugin(${name})
  zem_add_clap_plugin(${name})
  zem_add_lv2_plugin(${name})
endfunction()

# A library target for one format of plug-in <name>: its entry source is the
# plug-in's header and the format's entry macro for its class.
function(zem_add_format_library target name entry_header entry_macro version_script)
  get_property(class GLOBAL PROPERTY ZEM_PLUGIN_${name}_CLASS)
  get_property(header GLOBAL PROPERTY ZEM_PLUGIN_${name}_HEADER)
  get_property(dir GLOBAL PROPERTY ZEM_PLUGIN_${name}_DIR)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_entry.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"#include \"${header}\"
#include \"${entry_header}\"

${entry_macro}(${class})
")
  add_library(${target} MODULE ${source})
  target_link_libraries(${target} PRIVATE zem::framework zem_options)
  target_include_directories(${target} PRIVATE ${dir})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${target} PRIVATE
    -Wl,--no-undefined
    -Wl,--version-script=${version_script}
    -Wl,-z,defs)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
endfunction()

# VST 2.4: <build>/vst/<EffectName>.so, exporting VSTPluginMain and main.
function(zem_add_vst2_plugin name)
  set(target plugin_${name})
  zem_add_format_library(${target} ${name} zem/vst2/entry.hpp ZEM_VST2_ENTRY
                         ${PROJECT_SOURCE_DIR}/cmake/vst2-exports.version)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${ZEM_PLUGIN_OUTPUT_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${ZEM_VST_INSTALL_DIR} COMPONENT plugins)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/ZemClap.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ZemLv2.cmake)
