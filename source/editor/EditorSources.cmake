# Editor sources and embedded resources of the plug-in's shared-code target.
file(GLOB PHASEWELL_EDITOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(PHASEWELL_EDITOR_SOURCES)
    target_sources(Phasewell PRIVATE ${PHASEWELL_EDITOR_SOURCES})
    phasewell_source_warnings(${PHASEWELL_EDITOR_SOURCES})
endif()
