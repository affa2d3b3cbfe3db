cmake_minimum_required(VERSION 3.25)

# Fails when an object calls a function outside POSIX's list of
# async-signal-safe functions (POSIX.1-2017, System Interfaces 2.4.3), read
# from the object's undefined symbols: run with -DNM=<nm> and -DOBJECTS=<list>
# (and -DINSTRUMENTED=ON for a build with gcov).
# Each symbol it calls must be on the list below, or be one that the compiler
# or the sanitizers emit.

# The async-signal-safe functions that the signal layer could plausibly call,
# and the C library's own names for some of them.
set(async_signal_safe
    _Exit _exit abort alarm cfgetispeed cfgetospeed cfsetispeed cfsetospeed clock_gettime close dup dup2
    fcntl fcntl64 fstat fsync getegid geteuid getgid getpgrp getpid getppid getuid kill lseek
    memccpy memchr memcmp memcpy memmove memset open openat pause pipe poll pselect
    pthread_kill pthread_self pthread_sigmask raise read sigaction sigaddset sigdelset sigemptyset
    sigfillset sigismember signal sigpending sigprocmask sigqueue sigsuspend sleep strlen
    tcdrain tcflow tcflush tcgetattr tcgetpgrp tcsendbreak tcsetattr tcsetpgrp time umask uname
    wait waitpid write)
# What the compiler emits and is harmless in a handler: errno's address (the
# C library's __errno_location), the stack protector's failure path, which
# aborts (__stack_chk_fail_local on 32-bit x86), and the table that 32-bit
# position-independent code addresses through. Then what each release
# architecture's compiler names besides, none of them a call: the stack
# protector's canary, a global where the ABI keeps it outside the thread's
# control block (arm64, armhf, riscv64: __stack_chk_guard); ARM's EHABI
# unwind personality routines, named by every function's unwind table
# (armhf: __aeabi_unwind_cpp_pr0, and pr1 and pr2 for larger frames); and the
# base of the table of contents that ppc64's ELFv2 code addresses through
# (ppc64el: .TOC.).
set(emitted __errno_location __stack_chk_fail __stack_chk_fail_local _GLOBAL_OFFSET_TABLE_
    __stack_chk_guard __aeabi_unwind_cpp_pr0 __aeabi_unwind_cpp_pr1 __aeabi_unwind_cpp_pr2 .TOC.)
# The sanitizers' runtime, in the ci-asan build: their checks and reports are
# made to run inside handlers, and the release builds are checked without them.
set(emitted_prefixes __asan_ __ubsan_ __sanitizer_ __lsan_)
# The coverage build (-DINSTRUMENTED=ON): gcov's counters, and the landing
# pads it adds to count the edges an exception would take, which need the
# unwinder. Nothing in a handler throws, and the other builds are checked
# without them.
if(INSTRUMENTED)
    list(APPEND emitted _Unwind_Resume __gxx_personality_v0)
    list(APPEND emitted_prefixes __gcov_)
endif()

if(NOT NM OR NOT OBJECTS)
    message(FATAL_ERROR "usage: cmake -DNM=<nm> -DOBJECTS=<object;...> -P async_signal_safe.cmake")
endif()
set(unsafe "")
foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${NM} -u --format=just-symbols ${object}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${object}")
    endif()
    string(REPLACE "\n" ";" symbols "${symbols}")
    foreach(symbol IN LISTS symbols)
        if(symbol STREQUAL "" OR symbol IN_LIST async_signal_safe OR symbol IN_LIST emitted)
            continue()
        endif()
        set(allowed FALSE)
        foreach(prefix IN LISTS emitted_prefixes)
            string(FIND "${symbol}" "${prefix}" at)
            if(at EQUAL 0)
                set(allowed TRUE)
            endif()
        endforeach()
        if(NOT allowed)
            list(APPEND unsafe "${symbol}")
        endif()
    endforeach()
endforeach()
if(unsafe)
    list(JOIN unsafe " " unsafe)
    message(FATAL_ERROR "calls outside the async-signal-safe functions: ${unsafe}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "${count} object(s): async-signal-safe calls only")
