# Read by cpack when it starts. Dates every file of the package, and the
# package's own archives, by the commit's time, so that two builds of one
# commit give the same bytes. A SOURCE_DATE_EPOCH already set wins; outside
# a git checkout the changelog's latest entry dates it, as Debian does.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND git -C "${CPACK_TME_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status
        ERROR_QUIET)
    if(NOT status EQUAL 0 OR epoch STREQUAL "")
        execute_process(
            COMMAND dpkg-parsechangelog -l "${CPACK_TME_SOURCE_DIR}/packaging/changelog" -S Timestamp
            OUTPUT_VARIABLE epoch
            OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
