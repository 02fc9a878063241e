# The core's sources, one list for both builds (the mingw one and the native one).
# The Big5 tables are made into the including folder's build folder.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PE_WALK_BIG5_TABLES ${CMAKE_CURRENT_BINARY_DIR}/big5_tables.cpp)
add_custom_command(OUTPUT ${PE_WALK_BIG5_TABLES}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/big5_tables.py ${PE_WALK_BIG5_TABLES}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/big5_tables.py ${CMAKE_CURRENT_LIST_DIR}/../notes/to_big5.py
    COMMENT "Big5 tables of pe_walk")
set(PE_WALK_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../reader/pe_tables.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../reader/pe_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../reader/pe_map.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wording.cpp
    ${CMAKE_CURRENT_LIST_DIR}/walk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/picture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/drill.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/big5.cpp
    ${PE_WALK_BIG5_TABLES})
set(PE_WALK_CORE_INCLUDES
    ${CMAKE_CURRENT_LIST_DIR}/../reader
    ${CMAKE_CURRENT_LIST_DIR})
# A bound on work whose answer is dropped is an error.
set(PE_WALK_WARNINGS -Wall -Wextra -Wshadow -Werror=unused-result)
