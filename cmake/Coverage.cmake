# gcov instrumentation for the coverage preset: every target is built with
# --coverage, the tests write their counts beside the objects, and two
# targets clear the counts before a run and report src/ after it.
find_program(GCOVR_EXECUTABLE gcovr)
if(NOT GCOVR_EXECUTABLE)
    message(FATAL_ERROR "The coverage report needs gcovr (Debian: gcovr); scripts/deps coverage lists the packages")
endif()

add_compile_options(--coverage)
add_link_options(--coverage)

# Counts left by an earlier run would add to this one's.
add_custom_target(coverage_reset
    COMMAND find ${PROJECT_BINARY_DIR} -name "*.gcda" -delete
    COMMENT "Clearing the coverage counts"
    VERBATIM)

# Lines and branches of src/ that the unit and end-to-end tests reached. The
# branches that only an exception takes are left out of the count: every call
# that may throw has one, and the out-of-memory test owns those paths.
add_custom_target(coverage
    COMMAND ${GCOVR_EXECUTABLE} --root ${PROJECT_SOURCE_DIR} --filter ${PROJECT_SOURCE_DIR}/src/
        --object-directory ${PROJECT_BINARY_DIR} --exclude-throw-branches --exclude-unreachable-branches
        --txt --print-summary
    COMMENT "Coverage of src/ by the tests"
    VERBATIM)
