# How the project's tests run under Wine. Included from the top level, so
# every folder's tests share one prefix, one environment and one harness.
#
#   add_wine_gtest(TARGET [TIMEOUT seconds] [RUN_SERIAL] [ENVIRONMENT VAR=value...] [ARGS arg...])
#
# registers the GoogleTest binary TARGET as the CTest entry TARGET. The entry
# passes only when the binary's own report says that every one of its tests
# ran and passed (run_gtest.py); a binary killed midway, ended early or left
# without its wineserver fails. TIMEOUT (default 30 seconds) should be a few
# times the binary's usual time.
#
# Other tests under Wine take ${WINE_TEST_ENVIRONMENT} as their ENVIRONMENT
# and a TIMEOUT of their own.

# Its own prefix: the one for the run command keeps the settings a desktop
# needs, this one those that make the tests fast (scripts/common.sh makes both).
set(WINE_TEST_PREFIX ${CMAKE_BINARY_DIR}/wineprefix-test)
set(WINE_TEST_ENVIRONMENT
    "WINEPREFIX=${WINE_TEST_PREFIX}"
    "WINEARCH=win32"
    "WINEDEBUG=-all"
    "LC_ALL=zh_TW.UTF-8")
# The x64 samples run in a win64 prefix of their own (scripts/common.sh).
set(WINE64_TEST_ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-test64"
    "WINEARCH=win64"
    "WINEDEBUG=-all")
set(WINE_GTEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_gtest.py)

function(add_wine_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "RUN_SERIAL" "TIMEOUT" "ENVIRONMENT;ARGS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "add_wine_gtest(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 30)
    endif()
    add_test(NAME ${target}
        COMMAND ${HOST_PYTHON3} ${WINE_GTEST_RUNNER}
            --report ${CMAKE_CURRENT_BINARY_DIR}/${target}-report.xml
            $<TARGET_FILE:${target}> ${arg_ARGS})
    set(environment ${WINE_TEST_ENVIRONMENT} ${arg_ENVIRONMENT})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${arg_TIMEOUT})
    if(arg_RUN_SERIAL)
        set_tests_properties(${target} PROPERTIES RUN_SERIAL TRUE)
    endif()
endfunction()
