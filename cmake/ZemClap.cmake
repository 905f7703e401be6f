# CLAP: <build>/clap/<EffectName>.clap, exporting the data symbol clap_entry only.
# Installed to <prefix>/lib/clap (cmake --install, the .deb: /usr/lib/clap).
set(ZEM_CLAP_OUTPUT_DIR ${CMAKE_BINARY_DIR}/clap)

if(NOT DEFINED ZEM_CLAP_INSTALL_DIR)
  set(ZEM_CLAP_INSTALL_DIR lib/clap CACHE STRING "Where the CLAP plug-ins are installed")
endif()

function(zem_add_clap_plugin name)
  set(target clap_${name})
  zem_add_format_library(${target} ${name} zem/clap/entry.hpp ZEM_CLAP_ENTRY
                         ${PROJECT_SOURCE_DIR}/cmake/clap-exports.version)
  # The descriptor's version is the suite's.
  target_compile_definitions(${target} PRIVATE ZEM_PLUGIN_VERSION="${PROJECT_VERSION}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY ${ZEM_CLAP_OUTPUT_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${ZEM_CLAP_INSTALL_DIR} COMPONENT plugins)
endfunction()
