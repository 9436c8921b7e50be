# Editor sources and embedded resources of the plug-in's shared-code target.
file(GLOB PHASEWELL_EDITOR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(PHASEWELL_EDITOR_SOURCES)
    target_sources(Phasewell PRIVATE ${PHASEWELL_EDITOR_SOURCES})
    phasewell_source_warnings(${PHASEWELL_EDITOR_SOURCES})
endif()

# The fonts, logo and icons, compiled into the BinaryData namespace. Only these files
# are embedded; the licence texts beside them stay out of the plug-in.
set(PHASEWELL_RESOURCE_DIR ${PROJECT_SOURCE_DIR}/resources)
set(PHASEWELL_RESOURCES
    ${PHASEWELL_RESOURCE_DIR}/Inter-Regular.ttf
    ${PHASEWELL_RESOURCE_DIR}/Inter-Medium.ttf
    ${PHASEWELL_RESOURCE_DIR}/Inter-SemiBold.ttf
    ${PHASEWELL_RESOURCE_DIR}/Inter-Bold.ttf
    ${PHASEWELL_RESOURCE_DIR}/IBMPlexMono-Regular.otf
    ${PHASEWELL_RESOURCE_DIR}/Phasewell-Horizontal-Dark.png
    ${PHASEWELL_RESOURCE_DIR}/circle-help.svg
    ${PHASEWELL_RESOURCE_DIR}/power.svg)

juce_add_binary_data(PhasewellBinaryData
    NAMESPACE BinaryData
    HEADER_NAME BinaryData.h
    SOURCES ${PHASEWELL_RESOURCES})

# JUCE's generator step only watches its list of inputs; make an edited resource
# regenerate the data as well.
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_PhasewellBinaryData/JuceLibraryCode/BinaryData.h
    APPEND
    DEPENDS ${PHASEWELL_RESOURCES})

target_link_libraries(Phasewell PUBLIC PhasewellBinaryData)
