# Copies the VST3 bundle BUNDLE into WORK_DIR, as installing it does, and asks the dynamic
# loader where the copied module finds FFTW: inside the copy, whatever FFTW the system has.
#   cmake -DBUNDLE=<path to Phasewell.vst3> -DWORK_DIR=<scratch folder> -P CopiedBundleFindsFftwInside.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${BUNDLE}" DESTINATION "${WORK_DIR}")

get_filename_component(bundle_name "${BUNDLE}" NAME)
get_filename_component(module_name "${BUNDLE}" NAME_WE)
set(module_dir "${WORK_DIR}/${bundle_name}/Contents/x86_64-linux")
set(module "${module_dir}/${module_name}.so")

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd "${module}"
                OUTPUT_VARIABLE loaded ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd ${module} failed: ${errors}")
endif()

foreach(library IN ITEMS libfftw3.so.3 libfftw3_threads.so.3)
    string(REPLACE "." "\\." pattern "${library}")
    if(NOT loaded MATCHES "${pattern} => ([^ \n]+)")
        message(FATAL_ERROR "${module} does not need ${library}:\n${loaded}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL "${module_dir}/${library}")
        message(FATAL_ERROR "${library} comes from ${CMAKE_MATCH_1}, not from the bundle ${module_dir}")
    endif()
endforeach()

foreach(notice IN ITEMS FFTW3-COPYRIGHT.txt FFTW3-GPL-2.txt)
    if(NOT EXISTS "${module_dir}/${notice}")
        message(FATAL_ERROR "the bundle has no ${notice}")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
