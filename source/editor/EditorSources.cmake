# Editor sources and embedded resources of the plug-in's shared-code target.
set(PHASEWELL_EDITOR_SOURCES)
if(PHASEWELL_EDITOR_SOURCES)
    target_sources(Phasewell PRIVATE ${PHASEWELL_EDITOR_SOURCES})
    phasewell_source_warnings(${PHASEWELL_EDITOR_SOURCES})
endif()
