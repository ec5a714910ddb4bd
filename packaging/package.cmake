# What `cmake --install` puts where, and how CPack packs it: on Linux a
# Debian package (bin/, the manual pages and the package's documents), on
# Windows a ZIP to unpack beside the day files (the programs, the README
# and the manual pages as text, all with CR LF line ends).

set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_CONTACT "varnel developers <dev@varnel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "varnel60 and varnel3600 ask for a date, read that day's file of time-stamped
eight-channel samples and write the average of each channel over each run of
samples in the same minute or the same hour.  The result file is replaced
whole or not at all.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    install(TARGETS varnel60 varnel3600 RUNTIME DESTINATION .)
    # The manual pages rendered by the build machine's groff.
    find_program(GROFF groff)
    set(texts ${PROJECT_BINARY_DIR}/packaging/README.txt)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/README.txt
        COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${PROJECT_BINARY_DIR}/packaging/README.txt
                -P ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake
        DEPENDS README.md packaging/windows_text.cmake VERBATIM)
    if(GROFF)
        foreach(page varnel60 varnel3600)
            set(text ${PROJECT_BINARY_DIR}/packaging/${page}.txt)
            add_custom_command(OUTPUT ${text}
                COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DIN=${PROJECT_SOURCE_DIR}/man/${page}.1 -DOUT=${text}
                        -P ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake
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
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
