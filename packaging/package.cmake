# What `cmake --install` puts where, and how CPack packs it: on Linux a
# Debian package (bin/, the manual pages and the package's documents), on
# Windows a ZIP to unpack beside the day files (the programs, and as ASCII
# text with CR LF line ends the README, the licence, the runtime's notices
# and the manual pages).

set(CPACK_PACKAGE_NAME varnel)
# The project takes bug reports through its issue tracker and has no mail
# address; Debian's Maintainer field and changelog still need one in their
# syntax, so they hold an address of the reserved .invalid domain, which
# reaches no one.
set(CPACK_PACKAGE_CONTACT "The varnel developers <dev@varnel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "varnel60 and varnel3600 ask for a date, read that day's file of time-stamped
eight-channel samples and write the average of each channel over each run of
samples in the same minute or the same hour.  The result file is replaced
whole or not at all.  Report bugs through the project's issue tracker.")
set(CPACK_STRIP_FILES ON)
# A checksum beside each package, in the form that `sha256sum -c` reads.
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    install(TARGETS varnel60 varnel3600 RUNTIME DESTINATION .)
    # The sample day file, to try the programs on where they are unpacked.
    install(FILES examples/010208.txt DESTINATION .)
    # The ZIP's texts: a README for the user of Windows (the repository's
    # README is the developer's), the licence, the notices of the runtime
    # linked into the programs, and the manual pages rendered by the build
    # machine's groff with their Windows paragraphs.
    set(texts)
    set(script ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake)
    foreach(file README LICENSE)
        set(text ${PROJECT_BINARY_DIR}/packaging/${file}.txt)
        set(source ${file})
        if(file STREQUAL "README")
            set(source packaging/README-windows.txt)
        endif()
        add_custom_command(OUTPUT ${text}
            COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source} -DOUT=${text}
                    -DVERSION=${PROJECT_VERSION} -P ${script}
            DEPENDS ${source} packaging/windows_text.cmake VERBATIM)
        list(APPEND texts ${text})
    endforeach()
    find_file(MINGW_COPYRIGHT copyright PATHS /usr/share/doc/mingw-w64-common NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
        DOC "Debian's copyright file of mingw-w64, whose notices the ZIP carries")
    if(MINGW_COPYRIGHT)
        set(text ${PROJECT_BINARY_DIR}/packaging/NOTICES.txt)
        add_custom_command(OUTPUT ${text}
            COMMAND ${CMAKE_COMMAND} -DKIND=notices -DIN=${MINGW_COPYRIGHT} -DOUT=${text} -P ${script}
            DEPENDS ${MINGW_COPYRIGHT} packaging/windows_text.cmake VERBATIM)
        list(APPEND texts ${text})
    else()
        message(WARNING "mingw-w64's copyright file was not found (set MINGW_COPYRIGHT), so the ZIP "
                        "lacks the notices of the runtime linked into the programs.")
    endif()
    find_program(GROFF groff)
    if(GROFF)
        foreach(page varnel60 varnel3600)
            set(text ${PROJECT_BINARY_DIR}/packaging/${page}.txt)
            add_custom_command(OUTPUT ${text}
                COMMAND ${CMAKE_COMMAND} -DKIND=page -DGROFF=${GROFF} -DIN=${PROJECT_SOURCE_DIR}/man/${page}.1
                        -DOUT=${text} -P ${script}
                DEPENDS man/${page}.1 packaging/windows_text.cmake VERBATIM)
            list(APPEND texts ${text})
        endforeach()
    else()
        message(NOTICE "groff was not found, so the ZIP holds no manual pages.")
    endif()
    add_custom_target(windows_texts ALL DEPENDS ${texts})
    install(FILES ${texts} DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME varnel-${PROJECT_VERSION}-windows-x86_64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    install(TARGETS varnel60 varnel3600 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Manual pages and the change log are installed compressed, as Debian
    # keeps them.
    find_program(GZIP gzip)
    set(compressed_files)
    foreach(file man/varnel60.1 man/varnel3600.1 packaging/changelog)
        if(GZIP)
            set(compressed ${PROJECT_BINARY_DIR}/${file}.gz)
            get_filename_component(folder ${compressed} DIRECTORY)
            add_custom_command(OUTPUT ${compressed}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/${file} > ${compressed}
                DEPENDS ${file} VERBATIM)
        else()
            set(compressed ${PROJECT_SOURCE_DIR}/${file})
        endif()
        list(APPEND compressed_files ${compressed})
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS ${compressed_files})
    list(GET compressed_files 0 1 man_pages)
    list(GET compressed_files 2 changelog)
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES packaging/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION science)
    # lintian's fortify check finds no checked call in the programs, since
    # the compiler proves every call of theirs safe; the override says so.
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME varnel)
    if(CMAKE_CROSSCOMPILING)
        # Debian's name of the target's architecture; the dependencies are
        # found when packing, in the cross libraries (see cross_depends.cmake).
        if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
            set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
        elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
            set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
        else()
            message(FATAL_ERROR "no Debian architecture is known for ${CMAKE_SYSTEM_PROCESSOR}")
        endif()
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
        list(GET CMAKE_FIND_ROOT_PATH 0 sysroot)
        file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/cross_depends.cmake CONTENT
"set(VARNEL_PROGRAMS [[$<TARGET_FILE:varnel60>;$<TARGET_FILE:varnel3600>]])
set(VARNEL_CROSS_LIBRARIES [[${sysroot}/lib]])
set(VARNEL_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
set(VARNEL_BUILD_DIR [[${PROJECT_BINARY_DIR}]])
set(VARNEL_CROSS_WORK [[${PROJECT_BINARY_DIR}/packaging/cross-depends]])
include([[${PROJECT_SOURCE_DIR}/packaging/cross_depends.cmake]])
")
        set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cross_depends.cmake)
    else()
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
endif()
include(CPack)
