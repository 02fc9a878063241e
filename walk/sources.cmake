# The core's sources, one list for both builds (the mingw one and the native one).
set(PE_WALK_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../reader/pe_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../reader/pe_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../reader/pe_map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wording.cpp
    ${CMAKE_CURRENT_LIST_DIR}/walk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drill.cpp)
set(PE_WALK_CORE_INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}/../reader
    ${CMAKE_CURRENT_LIST_DIR})
# A bound on work whose answer is dropped is an error.
set(PE_WALK_WARNINGS -Wall -Wextra -Wshadow -Werror=unused-result)
