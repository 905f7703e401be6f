# zem_add_plugin(<EffectName> SOURCES <files...>)
#
# Builds one plug-in as <build>/vst/<EffectName>.so. Eight copies of the framework
# share one host process, so the library exports VSTPluginMain and main only:
# hidden visibility for everything else, no GNU unique symbols (they would bind
# across plug-ins and keep the library from unloading), and a version script.
set(ZEM_PLUGIN_OUTPUT_DIR ${CMAKE_BINARY_DIR}/vst)
set(ZEM_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exports.version)
set_property(GLOBAL PROPERTY ZEM_PLUGINS "")

function(zem_add_plugin name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(target plugin_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE zem::framework zem_options)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${ZEM_PLUGIN_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_link_options(${target} PRIVATE
    -Wl,--no-undefined
    -Wl,--version-script=${ZEM_EXPORTS_SCRIPT}
    -Wl,-z,defs)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZEM_EXPORTS_SCRIPT})
  set_property(GLOBAL APPEND PROPERTY ZEM_PLUGINS ${name})
  install(TARGETS ${target} LIBRARY DESTINATION ${ZEM_VST_INSTALL_DIR} COMPONENT plugins)
endfunction()

if(NOT DEFINED ZEM_VST_INSTALL_DIR)
  set(ZEM_VST_INSTALL_DIR lib/vst CACHE STRING "Where the plug-in libraries are installed")
endif()
