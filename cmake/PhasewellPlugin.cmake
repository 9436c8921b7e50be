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

# On Linux the VST3 bundle carries the FFTW libraries the module links (Debian's static
# FFTW is not position-independent, so it cannot go into the module), next to the module
# and found through an $ORIGIN run path, with FFTW's licence notice. The bundle then loads
# on machines without FFTW. The names are the sonames the module records as needed.
if(TARGET Phasewell_VST3 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    get_filename_component(_fftw_dir "${PHASEWELL_FFTW3_THREADS}" DIRECTORY)
    set(_bundled_libraries)
    foreach(_soname IN ITEMS libfftw3.so.3 libfftw3_threads.so.3)
        string(MAKE_C_IDENTIFIER "PHASEWELL_BUNDLED_${_soname}" _variable)
        find_library(${_variable} NAMES ${_soname} HINTS "${_fftw_dir}" REQUIRED NO_CACHE)
        list(APPEND _bundled_libraries "${${_variable}}")
    endforeach()

    # Debian's notice names the licence and points to its full text, which goes along.
    find_file(PHASEWELL_FFTW_COPYRIGHT copyright
        PATHS /usr/share/doc/libfftw3-double3 /usr/share/doc/libfftw3-3 /usr/share/doc/libfftw3-dev
        NO_DEFAULT_PATH REQUIRED)
    find_file(PHASEWELL_GPL2_TEXT GPL-2 PATHS /usr/share/common-licenses NO_DEFAULT_PATH REQUIRED)

    set_target_properties(Phasewell_VST3 PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")

    # `cmake -E copy` follows the soname links, so the bundle holds the libraries themselves.
    add_custom_command(TARGET Phasewell_VST3 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${_bundled_libraries} "$<TARGET_FILE_DIR:Phasewell_VST3>"
        COMMAND ${CMAKE_COMMAND} -E copy "${PHASEWELL_FFTW_COPYRIGHT}"
                "$<TARGET_FILE_DIR:Phasewell_VST3>/FFTW3-COPYRIGHT.txt"
        COMMAND ${CMAKE_COMMAND} -E copy "${PHASEWELL_GPL2_TEXT}" "$<TARGET_FILE_DIR:Phasewell_VST3>/FFTW3-GPL-2.txt"
        VERBATIM)
endif()
