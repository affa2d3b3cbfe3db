# The hardening that Debian builds its binaries with (dpkg-buildflags with
# hardening=+all): position-independent executables, the strong stack
# protector, fortified libc calls, stack clash and control-flow protection
# (on x86 the code is instrumented but the binary is not marked, see
# HACKING.md; on arm64 branch protection),
# and relocations made read-only and bound at start. Each flag is checked, so
# a compiler that lacks one still builds.
#
# The flags go on the targets that make up tme, by tme_harden (at the end),
# not on the whole directory: the tests, fuzzers and benchmarks are built as
# their own targets say.
add_library(tme_hardening INTERFACE)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(WARNING "The compiler cannot link position-independent executables")
endif()

# -fcf-protection is x86's, and a compiler for another architecture refuses
# it. Branch protection is arm64's (Debian 13 builds with it); clang takes
# the flag on x86 too and ignores it, so it is asked for on arm64 alone.
set(tme_compile_flags -fstack-protector-strong -fstack-clash-protection -fcf-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND tme_compile_flags -mbranch-protection=standard)
endif()
# On 32-bit ARM, memcheck reports each stack clash probe below the stack
# pointer as an invalid write, so a build with the tests (whose tme the
# memory-checked tests run) goes without it there.
if(BUILD_TESTING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(REMOVE_ITEM tme_compile_flags -fstack-clash-protection)
    message(STATUS "32-bit ARM with tests: built without -fstack-clash-protection, "
        "whose probes memcheck reports as invalid writes")
endif()
foreach(flag IN LISTS tme_compile_flags)
    string(MAKE_C_IDENTIFIER "TME_HAS${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
        target_compile_options(tme_hardening INTERFACE ${flag})
    endif()
endforeach()

# Level 3 where the compiler and the C library take it, else level 2. It
# needs optimisation, so only the optimised builds get it. A compiler that defines
# the macro by default is overruled, not warned about.
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error no fortify level 3
#endif
int main() { return 0; }
]] TME_HAS_FORTIFY_SOURCE_3)
unset(CMAKE_REQUIRED_FLAGS)
if(TME_HAS_FORTIFY_SOURCE_3)
    set(fortify_level 3)
else()
    set(fortify_level 2)
endif()
target_compile_options(tme_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${fortify_level}>")

foreach(flag -Wl,-z,relro -Wl,-z,now)
    string(MAKE_C_IDENTIFIER "TME_HAS${flag}" result)
    check_linker_flag(CXX ${flag} ${result})
    if(${result})
        target_link_options(tme_hardening INTERFACE ${flag})
    endif()
endforeach()

# Builds a target with the flags above, position-independent where the
# compiler links such executables.
function(tme_harden target)
    target_link_libraries(${target} PRIVATE tme_hardening)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
endfunction()
