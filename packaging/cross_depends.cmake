# Run by CPack for a cross build's Debian package: the package's
# dependencies, from dpkg-shlibdeps over the programs with the cross
# libraries.  Debian's cross library packages name the target's packages
# with an architecture (libc6:arm64) or as cross packages
# (libgcc-s1-arm64-cross); on the target they are plain libc6, libgcc-s1.
# CPack reads this before it names its own folders, so the work folder is
# the one fixed at configure time, and it must lie in the build tree: it is
# removed whole.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(work ${VARNEL_CROSS_WORK})
    cmake_path(IS_PREFIX VARNEL_BUILD_DIR "${work}" NORMALIZE inside)
    if(NOT IS_ABSOLUTE "${VARNEL_BUILD_DIR}" OR NOT inside OR work STREQUAL VARNEL_BUILD_DIR)
        message(FATAL_ERROR "the work folder \"${work}\" is not inside the build tree \"${VARNEL_BUILD_DIR}\"")
    endif()
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work}/debian)
    file(TOUCH ${work}/debian/control)
    execute_process(COMMAND dpkg-shlibdeps -O -l${VARNEL_CROSS_LIBRARIES} ${VARNEL_PROGRAMS}
        WORKING_DIRECTORY ${work} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    file(REMOVE_RECURSE ${work})
    if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
        message(FATAL_ERROR "dpkg-shlibdeps failed on ${VARNEL_PROGRAMS}:\n${errors}")
    endif()
    string(REGEX REPLACE ":${VARNEL_ARCHITECTURE}|-${VARNEL_ARCHITECTURE}-cross" "" depends "${CMAKE_MATCH_1}")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
