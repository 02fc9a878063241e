# A short libFuzzer run of the core: a fresh corpus of the sample files, a
# fixed seed and a fixed number of runs. A crash or a sanitizer report fails.
file(REMOVE_RECURSE ${CORPUS})
file(MAKE_DIRECTORY ${CORPUS})
file(GLOB seeds ${SEEDS}/*.exe ${SEEDS}/*.dll)
if(NOT seeds)
    message(FATAL_ERROR "no seed files in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION ${CORPUS})
execute_process(COMMAND ${FUZZ} -seed=1 -runs=3000 -max_len=8192 ${CORPUS}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "pe_walk_fuzz failed (${code}):\n${out}")
endif()
