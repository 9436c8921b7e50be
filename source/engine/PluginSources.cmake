# Processor sources of the plug-in's shared-code target.
set(PHASEWELL_PLUGIN_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PhasewellProcessor.cpp)
target_sources(Phasewell PRIVATE ${PHASEWELL_PLUGIN_SOURCES})
phasewell_source_warnings(${PHASEWELL_PLUGIN_SOURCES})
