# Runs in cpack on the staged tree before it is packed: strips the binaries
# as Debian's packaging does, which also drops the compiler's notes and
# comments that a plain strip keeps.
file(GLOB binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(binary IN LISTS binaries)
    execute_process(
        COMMAND "${CPACK_TME_STRIP}" --remove-section=.comment --remove-section=.note
            --strip-unneeded "${binary}"
        COMMAND_ERROR_IS_FATAL ANY)
endforeach()
