# JUCE-side engine sources (processor, saved state, results store) of the plug-in's
# shared-code target.
file(GLOB PHASEWELL_PLUGIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plugin/*.cpp)
target_sources(Phasewell PRIVATE ${PHASEWELL_PLUGIN_SOURCES})
phasewell_source_warnings(${PHASEWELL_PLUGIN_SOURCES})
