# The plug-in target. Its shared-code library (target Phasewell) holds the JUCE modules
# and the engine and editor sources; tests and tools link it instead of compiling JUCE again.
find_package(JUCE CONFIG REQUIRED)

# JUCE's module headers are not ours to fix: consume them as system headers.
foreach(_module IN ITEMS juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                         juce_gui_extra juce_audio_basics juce_audio_devices juce_audio_formats
                         juce_audio_processors juce_audio_plugin_client juce_audio_utils juce_dsp)
    if(TARGET ${_module})
        set_target_properties(${_module} PROPERTIES SYSTEM TRUE)
    endif()
endforeach()

set(PHASEWELL_FORMATS VST3)
if(APPLE)
    list(APPEND PHASEWELL_FORMATS AU)
endif()

juce_add_plugin(Phasewell
    PRODUCT_NAME "Phasewell"
    COMPANY_NAME "Nolvane Audio"
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Nolv
    PLUGIN_CODE Phwl
    FORMATS ${PHASEWELL_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx
    AU_MAIN_TYPE kAudioUnitType_Effect
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_compile_definitions(Phasewell
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(Phasewell
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        phasewell_analysis
        phasewell_engine_core
        juce::juce_recommended_config_flags)

# Each subsystem adds its sources to the shared-code target.
include(${PROJECT_SOURCE_DIR}/source/engine/PluginSources.cmake)
include(${PROJECT_SOURCE_DIR}/source/editor/EditorSources.cmake)

target_include_directories(Phasewell PRIVATE ${PROJECT_SOURCE_DIR}/source)

# Links a test or tool against the plug-in's shared code without compiling JUCE's
# module sources again: JUCE's module targets carry their sources as interface
# sources, so only the shared code's include paths and definitions are borrowed.
function(phasewell_link_shared_code target)
    target_link_libraries(${target} PRIVATE Phasewell)
    target_include_directories(${target} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Phasewell,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Phasewell,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE
        $<TARGET_PROPERTY:Phasewell,COMPILE_OPTIONS>)
endfunction()
