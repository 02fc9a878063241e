# Makes the zip with CPack into a scratch folder and checks that it unpacks
# to one folder holding exactly the executable, the read-me, the twelve
# notes and the sample files, the notes and the samples byte for byte as built.
# Called by CTest with BINARY_DIR, WORK_DIR, NOTE_NAMES and SAMPLE_NAMES
# (;-separated).

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${BINARY_DIR}/CPackConfig.cmake -B ${WORK_DIR}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "cpack failed (${code}):\n${out}${err}")
endif()
file(GLOB zips ${WORK_DIR}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one zip, found: ${zips}")
endif()

set(unpacked ${WORK_DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the zip does not unpack")
endif()
file(GLOB top RELATIVE ${unpacked} ${unpacked}/*)
list(LENGTH top count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one folder in the zip, found: ${top}")
endif()

file(GLOB entries RELATIVE ${unpacked}/${top} ${unpacked}/${top}/*)
set(expected pe_notes_viewer.exe README.txt ${NOTE_NAMES} ${SAMPLE_NAMES})
list(SORT entries)
list(SORT expected)
if(NOT entries STREQUAL expected)
    message(FATAL_ERROR "zip holds: ${entries}\nexpected: ${expected}")
endif()
foreach(name IN LISTS NOTE_NAMES)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        ${unpacked}/${top}/${name} ${BINARY_DIR}/notes/${name} RESULT_VARIABLE differs)
    if(differs)
        message(FATAL_ERROR "${name} in the zip differs from the built note")
    endif()
endforeach()
# The programs, by their path in the build folder.
set(programs pe_notes_viewer.exe)
foreach(name IN LISTS SAMPLE_NAMES)
    list(APPEND programs sample/${name})
endforeach()
foreach(built IN LISTS programs)
    get_filename_component(name ${built} NAME)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        ${unpacked}/${top}/${name} ${BINARY_DIR}/${built} RESULT_VARIABLE differs)
    if(differs)
        message(FATAL_ERROR "${name} in the zip differs from the built one")
    endif()
endforeach()
