# How the project's tests run under Wine. Included from the top level before
# any folder, so every folder's tests share one GoogleTest, one environment
# and one harness, in any order of add_subdirectory.
#
#   add_wine_gtest(NAME SOURCES file... [LIBRARIES lib...] [TIMEOUT s]
#                  [INCLUDES dir...] [DEFINITIONS def...] [DEPENDS target...]
#                  [DISPLAY] [ARGS arg...])
#
# builds the GoogleTest binary NAME from SOURCES (with gtest_main, warnings
# and the static runtime) and registers it as the CTest entry NAME. The entry
# passes only when the binary's own report says that every one of its tests
# ran and passed (run_gtest.py); a binary killed midway, ended early or left
# without its wineserver fails. TIMEOUT (default 60 seconds) is a hang guard,
# never a speed check: at least five times the entry's time measured on two
# loaded cores (`taskset -c 0,1` beside a CPU hog on those cores), and never
# under 60 s; that time is written beside it. CTest says "Timeout" and how
# long the entry ran.
#
#   add_wine_test(NAME COMMAND cmd... [TIMEOUT s] [DISPLAY] [WIN64] [LABELS l...])
#
# registers any other command that runs under Wine, in the same
# environment (WIN64: in the win64 test prefix, for the x64 samples;
# DISPLAY: it shows windows on the suite's display and clicks or reads the
# screen, so no other such entry runs meanwhile: a RESOURCE_LOCK, which
# leaves every other entry free to run beside it).
#
#   add_host_test(NAME COMMAND script.py|cmd... [TIMEOUT s] [LABELS l...])
#
# registers a check that runs on this machine, not under Wine: a command
# that starts with a .py file runs on Debian's interpreter (HOST_PYTHON3,
# which has pefile). It runs in the tests' namespace, so that nothing of it
# outlives its CTest either, but needs neither the display nor a Wine
# prefix: a selection of such entries alone starts no Wine at all.
#
# Two fixtures, which CTest runs before the first entry that needs them and
# after the last (tests/harness/test_env.sh):
#   test_namespace    (start, stop): the build folder's lock for a CTest
#                     started by hand, and a PID namespace for the tests,
#                     whose end ends every process of the tests; every entry.
#   wine_environment  (wine, wine-stop): in that namespace, the test
#                     prefixes, a virtual display and a wineserver; the
#                     entries under Wine.
# The environment itself (prefix, architecture, locale, font mapping,
# unmanaged windows) is scripts/common.sh's.
#
#   wine_path(VAR path)
#
# sets VAR to PATH as Wine's programs see it (the Unix root is drive Z:).

# GoogleTest from Debian's source, built for the Windows target.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(WINE_GTEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_gtest.py)
set(WINE_TEST_ENV_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test_env.sh)
set(WINE_TEST_LAUNCHER bash ${WINE_TEST_ENV_SCRIPT} run ${CMAKE_BINARY_DIR})
set(WINE64_TEST_LAUNCHER bash ${WINE_TEST_ENV_SCRIPT} run64 ${CMAKE_BINARY_DIR})
function(wine_path var path)
    set(${var} "Z:${path}" PARENT_SCOPE)
endfunction()

set(HOST_TEST_LAUNCHER bash ${WINE_TEST_ENV_SCRIPT} host ${CMAKE_BINARY_DIR})

# A CTest started by hand while another run holds the build folder's lock
# stops before its first entry, saying so: no fixture of it may touch the
# running one's environment.
file(WRITE ${CMAKE_BINARY_DIR}/CTestCustom.cmake
    "set(CTEST_CUSTOM_PRE_TEST \"bash \\\"${WINE_TEST_ENV_SCRIPT}\\\" check \\\"${CMAKE_BINARY_DIR}\\\"\")\n")

add_test(NAME test_namespace_start COMMAND bash ${WINE_TEST_ENV_SCRIPT} start ${CMAKE_BINARY_DIR})
add_test(NAME test_namespace_stop COMMAND bash ${WINE_TEST_ENV_SCRIPT} stop ${CMAKE_BINARY_DIR})
# 0.2 s on two loaded cores; the stop waits up to 5 s for the keeper.
set_tests_properties(test_namespace_start PROPERTIES FIXTURES_SETUP test_namespace TIMEOUT 60)
set_tests_properties(test_namespace_stop PROPERTIES FIXTURES_CLEANUP test_namespace TIMEOUT 60)
add_test(NAME wine_environment_start COMMAND bash ${WINE_TEST_ENV_SCRIPT} wine ${CMAKE_BINARY_DIR})
add_test(NAME wine_environment_stop COMMAND bash ${WINE_TEST_ENV_SCRIPT} wine-stop ${CMAKE_BINARY_DIR})
# A fresh clone makes the two template prefixes here: 36 s beside the
# suite's other entries on six cores, 54 s alone on two loaded cores; warm,
# 2.6 s.
set_tests_properties(wine_environment_start PROPERTIES FIXTURES_SETUP wine_environment
    FIXTURES_REQUIRED test_namespace TIMEOUT 600)
set_tests_properties(wine_environment_stop PROPERTIES FIXTURES_CLEANUP wine_environment
    FIXTURES_REQUIRED test_namespace TIMEOUT 60)

# One entry: COMMAND through LAUNCHER, in FIXTURES, with the options of
# add_wine_test.
function(register_test name launcher fixtures)
    cmake_parse_arguments(PARSE_ARGV 3 arg "DISPLAY" "TIMEOUT" "COMMAND;LABELS")
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    add_test(NAME ${name} COMMAND ${launcher} ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" TIMEOUT ${arg_TIMEOUT})
    if(arg_DISPLAY)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_test_display)
    endif()
    if(arg_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
endfunction()

function(add_wine_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY;WIN64" "TIMEOUT" "COMMAND;LABELS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMMAND)
        message(FATAL_ERROR "add_wine_test(${name}): needs COMMAND; unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    set(launcher ${WINE_TEST_LAUNCHER})
    if(arg_WIN64)
        set(launcher ${WINE64_TEST_LAUNCHER})
    endif()
    set(display "")
    if(arg_DISPLAY)
        set(display DISPLAY)
    endif()
    register_test(${name} "${launcher}" "test_namespace;wine_environment" ${display}
        TIMEOUT "${arg_TIMEOUT}" LABELS ${arg_LABELS} COMMAND ${arg_COMMAND})
endfunction()

function(add_host_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "COMMAND;LABELS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_COMMAND)
        message(FATAL_ERROR "add_host_test(${name}): needs COMMAND; unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    list(GET arg_COMMAND 0 first)
    if(first MATCHES "\\.py$")
        list(PREPEND arg_COMMAND ${HOST_PYTHON3})
    endif()
    register_test(${name} "${HOST_TEST_LAUNCHER}" test_namespace
        TIMEOUT "${arg_TIMEOUT}" LABELS ${arg_LABELS} COMMAND ${arg_COMMAND})
endfunction()

# A GoogleTest binary of the project: its warnings, gtest_main, the C++
# runtime linked in statically (Wine finds no mingw DLLs on its path).
function(add_gtest_executable name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS")
    add_tool_executable(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES} gtest_main
        INCLUDES ${arg_INCLUDES} DEFINITIONS ${arg_DEFINITIONS} DEPENDS ${arg_DEPENDS})
endfunction()

function(add_wine_gtest name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "DISPLAY" "TIMEOUT"
        "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS;ARGS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
        message(FATAL_ERROR "add_wine_gtest(${name}): needs SOURCES; unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    add_gtest_executable(${name} SOURCES ${arg_SOURCES} LIBRARIES ${arg_LIBRARIES}
        INCLUDES ${arg_INCLUDES} DEFINITIONS ${arg_DEFINITIONS} DEPENDS ${arg_DEPENDS})
    set(display "")
    if(arg_DISPLAY)
        set(display DISPLAY)
    endif()
    set(timeout "")
    if(arg_TIMEOUT)
        set(timeout TIMEOUT ${arg_TIMEOUT})
    endif()
    add_wine_test(${name} ${display} ${timeout}
        COMMAND ${HOST_PYTHON3} ${WINE_GTEST_RUNNER}
            --report ${CMAKE_CURRENT_BINARY_DIR}/${name}-report.xml
            $<TARGET_FILE:${name}> ${arg_ARGS})
endfunction()
