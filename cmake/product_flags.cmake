# The flags of the product's own code, for the viewer and for the benchmark's
# baselines that must be built exactly like it.
#
# The viewer's own code runs without the C runtime: nothing may need
# exceptions, unwind tables, stack cookies or an implicit memset.
# For size: arguments pushed rather than stored, no frame pointer, data at its
# ABI alignment. No -fdata-sections: with it this compiler puts zero-filled
# buffers in .data$ sections, that is in the file, instead of .bss.
# No stack probes: no function has a frame anywhere near a page.
set(PRODUCT_COMPILE_OPTIONS
    -Wall -Wextra -Os
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fno-tree-loop-distribute-patterns -fno-ident
    -mpreferred-stack-boundary=2 -mno-accumulate-outgoing-args -mno-stack-arg-probe
    -fomit-frame-pointer -malign-data=abi)

# The project's tools and tests do use the C++ runtime, linked in statically:
# Wine finds no mingw DLLs on its path.
set(STATIC_RUNTIME_LINK_OPTIONS -static -static-libgcc -static-libstdc++)

# One of the project's console tools (not the viewer): its warnings and the
# static C++ runtime.
#   add_tool_executable(NAME SOURCES ... [LIBRARIES ...] [INCLUDES ...]
#                       [DEFINITIONS ...] [DEPENDS target...])
function(add_tool_executable name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS")
    add_executable(${name} ${arg_SOURCES})
    target_compile_options(${name} PRIVATE -Wall -Wextra)
    target_include_directories(${name} PRIVATE ${arg_INCLUDES})
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    target_link_options(${name} PRIVATE ${STATIC_RUNTIME_LINK_OPTIONS})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(arg_DEPENDS)
        add_dependencies(${name} ${arg_DEPENDS})
    endif()
endfunction()
