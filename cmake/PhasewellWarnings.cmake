# Warnings for the project's own code only. JUCE's module sources compile inside the
# plug-in's shared-code target, so the flags go on our source files, not on targets.
set(PHASEWELL_WARNING_FLAGS -Wall -Wextra)

function(phasewell_warnings target)
    target_compile_options(${target} PRIVATE ${PHASEWELL_WARNING_FLAGS})
endfunction()

function(phasewell_source_warnings)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${PHASEWELL_WARNING_FLAGS})
endfunction()
