# Builds the Debian package in BUILD_DIR, checks its name (for the
# architecture ARCHITECTURE), what it would install, that its description
# speaks of both forms, that its NEWS has an entry for VERSION on top and,
# when LINTIAN is set, that lintian finds nothing in it, not even an
# informational or a pedantic tag.
set(out ${BUILD_DIR}/package-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND cpack -G DEB -B ${out} WORKING_DIRECTORY ${BUILD_DIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB debs ${out}/*.deb)
if(NOT debs STREQUAL "${out}/varnel_${VERSION}_${ARCHITECTURE}.deb")
    message(FATAL_ERROR "expected varnel_${VERSION}_${ARCHITECTURE}.deb in ${out}, found: ${debs}")
endif()
execute_process(COMMAND ${DPKG_DEB} --contents ${debs} RESULT_VARIABLE status OUTPUT_VARIABLE contents)
foreach(path ./usr/bin/varnel60 ./usr/bin/varnel3600
             ./usr/share/man/man1/varnel60.1.gz ./usr/share/man/man1/varnel3600.1.gz
             ./usr/share/doc/varnel/copyright ./usr/share/doc/varnel/changelog.gz
             ./usr/share/doc/varnel/NEWS.gz ./usr/share/lintian/overrides/varnel)
    string(FIND "${contents}" " ${path}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package lacks ${path}:\n${contents}")
    endif()
endforeach()
execute_process(COMMAND ${DPKG_DEB} --field ${debs} Description OUTPUT_VARIABLE description)
string(REGEX REPLACE "[\n ]+" " " description "${description}")
foreach(wanted "ask for a date" "Given day files or folders")
    string(FIND "${description}" "${wanted}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the package's description lacks \"${wanted}\":\n${description}")
    endif()
endforeach()
# Each release adds its entry on top of the NEWS.
file(STRINGS ${NEWS} releases REGEX "^\\* .* release ")
list(GET releases 0 newest)
if(NOT newest MATCHES "^\\* Noteworthy changes in release ${VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)")
    message(FATAL_ERROR "the NEWS's newest entry is not for ${VERSION}: ${newest}")
endif()
if(LINTIAN)
    # lintian leaves files of its own in the temporary folder: they go to
    # one of the check's, removed with it.
    file(MAKE_DIRECTORY ${out}/tmp)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${out}/tmp
            ${LINTIAN} -I --pedantic --fail-on error,warning,info,pedantic --allow-root ${debs}
        RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT status EQUAL 0 OR NOT log STREQUAL "")
        message(FATAL_ERROR "lintian -I --pedantic is not silent on the package (status ${status}):\n${log}")
    endif()
endif()
file(REMOVE_RECURSE ${out})
