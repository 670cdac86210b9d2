# Debian's hardening flags, for the programs that parse pictures and data from the network and
# other processes: everything `dpkg-buildflags` gives with every hardening feature on (fortified
# libc calls, stack protector, read-only relocations bound at start, PIE), plus the two that
# gcc 12 supports beyond what Debian 12's dpkg turns on (control-flow protection and stack-clash
# probes), so that hardening-check finds every feature in every installed program.
#
# CMake reads CFLAGS, CXXFLAGS and LDFLAGS from the environment only when a build folder is first
# configured, and CPPFLAGS never; the flags are therefore asked for here and added to every
# target, whatever the environment of the first configure was.
#
# Fortified libc calls need an optimised build: the release preset turns this on, the debug and
# sanitizer builds leave it off.

find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(velorin_buildflags variable out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${variable}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags
        RESULT_VARIABLE status
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

velorin_buildflags(CPPFLAGS hardening_cppflags)
velorin_buildflags(CFLAGS hardening_cflags)
velorin_buildflags(CXXFLAGS hardening_cxxflags)
velorin_buildflags(LDFLAGS hardening_ldflags)
set(hardening_extra -fcf-protection -fstack-clash-protection)

add_compile_options(
    ${hardening_cppflags}
    "$<$<COMPILE_LANGUAGE:C>:${hardening_cflags}>"
    "$<$<COMPILE_LANGUAGE:CXX>:${hardening_cxxflags}>"
    ${hardening_extra})
add_link_options(${hardening_ldflags} ${hardening_extra})
