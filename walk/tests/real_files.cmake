# The walk on real PE files from Debian's packages (walk/tests/real_files.py),
# against pefile; host-side, no Wine. Included from the top-level
# CMakeLists.txt with the tests.
#
# walk_real_files runs the native pe_walk on each file, with
# walk/tests/walk_facts.py reading its output. The binary's path is
# PE_WALK_NATIVE: -DPE_WALK_NATIVE=/path/to/pe_walk, or else the one that
# walk/CMakeLists.txt sets in its folder beside the ExternalProject
# pe_walk_native. The entry is made at the end of the top-level folder, when
# walk/ has been read, so the order of the folders does not matter; without
# a native pe_walk it is not registered, and configure says so.
#
# walk_pefile_llvm checks pefile_facts.py itself against LLVM's reader
# (llvm-readobj) on the same files.

set(REAL_FILES_TEST ${CMAKE_CURRENT_LIST_DIR}/real_files_test.py)

add_test(NAME walk_pefile_llvm COMMAND ${HOST_PYTHON3} -B ${REAL_FILES_TEST} --reader llvm)
set_tests_properties(walk_pefile_llvm PROPERTIES TIMEOUT 60)

function(add_walk_real_files_test)
    # walk/CMakeLists.txt sets it in its own folder, next to the native build.
    if(NOT PE_WALK_NATIVE AND TARGET pe_walk_native)
        get_directory_property(PE_WALK_NATIVE DIRECTORY ${CMAKE_SOURCE_DIR}/walk DEFINITION PE_WALK_NATIVE)
    endif()
    if(NOT PE_WALK_NATIVE)
        message(STATUS "walk_real_files: PE_WALK_NATIVE is not set, the entry is left out")
        return()
    endif()
    add_test(NAME walk_real_files COMMAND ${HOST_PYTHON3} -B ${REAL_FILES_TEST} --pe-walk ${PE_WALK_NATIVE})
    set_tests_properties(walk_real_files PROPERTIES TIMEOUT 120)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_walk_real_files_test)
