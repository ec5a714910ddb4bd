# What `cmake --install` puts where, and how CPack packs it: on Linux a
# Debian package (bin/, the manual pages and the package's documents) and a
# tarball of statically linked programs, on Windows a ZIP to unpack beside
# the day files (the programs, the sample day file, and as ASCII text with
# CR LF line ends the README, the NEWS, the licence, the runtime's notices
# and the manual pages).  Each package has a SHA-256 checksum file beside
# it, and the same sources give the same bytes.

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
samples in the same minute or the same hour.  Given day files or folders
instead, they do every day of them in one command, several days at once,
without asking, and can skip the days that are up to date or check earlier
results.  The result file is replaced whole or not at all.  Report bugs
through the project's issue tracker.")
set(CPACK_STRIP_FILES ON)
# A checksum beside each package, in the form that `sha256sum -c` reads.
set(CPACK_PACKAGE_CHECKSUM SHA256)
# What `cmake --install` installs is one component; CPack installs it by
# that name, so that its install manifest is install_manifest_varnel.txt
# and never the one that uninstall.cmake reads.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME varnel)

# Every file packed bears the time of the latest release in the change log
# (SOURCE_DATE_EPOCH, as dpkg-buildpackage takes it) unless the
# environment gives one: `Thu, 31 Dec 2026 09:00:00 +0000`.
function(changelog_epoch out)
    file(STRINGS packaging/changelog trailer REGEX "^ -- .*  [A-Z][a-z][a-z], " LIMIT_COUNT 1)
    if(NOT trailer MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
        message(FATAL_ERROR "packaging/changelog's first entry has no date that can be read: ${trailer}")
    endif()
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    if(month EQUAL -1)
        message(FATAL_ERROR "packaging/changelog's first entry has no month that can be read: ${trailer}")
    endif()
    math(EXPR offset "0 ${CMAKE_MATCH_7} (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
    math(EXPR time_of_day "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
    # Days since 1970-01-01 of a civil date (years from March, as in
    # Howard Hinnant's days_from_civil).
    if(month LESS 2)
        math(EXPR year "${year} - 1")
        math(EXPR month_from_march "${month} + 10")
    else()
        math(EXPR month_from_march "${month} - 2")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR epoch "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${time_of_day} - ${offset}")
    set(${out} ${epoch} PARENT_SCOPE)
endfunction()
changelog_epoch(VARNEL_SOURCE_DATE_EPOCH)

# CPack reads this file when it packs: the time of the files, and for a
# cross build's Debian package its dependencies.
set(project_config "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${VARNEL_SOURCE_DATE_EPOCH})
endif()
")

if(WIN32)
    install(TARGETS varnel60 varnel3600 RUNTIME DESTINATION .)
    # The sample day file, to try the programs on where they are unpacked.
    install(FILES examples/010208.txt DESTINATION .)
    # The ZIP's texts: a README for the user of Windows (the repository's
    # README is the developer's), the NEWS, the licence, the notices of the
    # runtime linked into the programs, and the manual pages rendered by
    # the build machine's groff with their Windows paragraphs.
    set(texts)
    set(script ${PROJECT_SOURCE_DIR}/packaging/windows_text.cmake)
    foreach(file README NEWS LICENSE)
        set(text ${PROJECT_BINARY_DIR}/packaging/${file}.txt)
        set(source ${file})
        if(file STREQUAL "README")
            set(source packaging/README-windows.txt)
        elseif(file STREQUAL "NEWS")
            set(source packaging/NEWS)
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
    # The folders that each component's install makes are noted first, to
    # be given mode 755 and for uninstall.cmake (see
    # installed_folders.cmake): those of its files, the ones above them
    # within the prefix, and the prefix.
    set(record_script ${PROJECT_SOURCE_DIR}/packaging/installed_folders.cmake)
    function(note_folders component)
        set(folders)
        foreach(folder ${ARGN})
            while(NOT folder STREQUAL "" AND NOT folder STREQUAL "/" AND NOT folder STREQUAL ".")
                list(APPEND folders ${folder})
                get_filename_component(folder ${folder} DIRECTORY)
            endwhile()
        endforeach()
        list(REMOVE_DUPLICATES folders)
        set(options COMPONENT ${component})
        if(component STREQUAL "debian")
            list(APPEND options EXCLUDE_FROM_ALL)
        endif()
        install(CODE "set(STEP before)
set(FOLDERS [==[.;${folders}]==])
include([==[${record_script}]==])" ${options})
    endfunction()
    function(give_folders component)
        set(options COMPONENT ${component})
        if(component STREQUAL "debian")
            list(APPEND options EXCLUDE_FROM_ALL)
        endif()
        install(CODE "set(STEP after)
set(RECORD_DIR [==[${PROJECT_BINARY_DIR}]==])
include([==[${record_script}]==])" ${options})
    endfunction()
    note_folders(varnel ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DOCDIR})

    install(TARGETS varnel60 varnel3600 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Manual pages, the change log and the NEWS are installed compressed,
    # as Debian keeps them.
    find_program(GZIP gzip)
    set(compressed_files)
    foreach(file man/varnel60.1 man/varnel3600.1 packaging/changelog packaging/NEWS)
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
    list(GET compressed_files 2 3 documents)
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES packaging/copyright ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    give_folders(varnel)
    file(WRITE ${PROJECT_BINARY_DIR}/uninstall.cmake
"# Removes what `cmake --install` installed from this build; see
# packaging/uninstall.cmake.
set(BUILD_DIR [==[${PROJECT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake]==])
")

    # lintian's fortify check finds no checked call in the programs, since
    # the compiler proves every call of theirs safe; the override says so.
    # It belongs to the Debian package alone, which CPack makes of both
    # components.
    note_folders(debian ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
    install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME varnel COMPONENT debian EXCLUDE_FROM_ALL)
    give_folders(debian)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${PROJECT_BINARY_DIR};${PROJECT_NAME};varnel;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION science)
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
        string(APPEND project_config "set(VARNEL_PROGRAMS [[$<TARGET_FILE:varnel60>;$<TARGET_FILE:varnel3600>]])
set(VARNEL_CROSS_LIBRARIES [[${sysroot}/lib]])
set(VARNEL_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
set(VARNEL_BUILD_DIR [[${PROJECT_BINARY_DIR}]])
set(VARNEL_CROSS_WORK [[${PROJECT_BINARY_DIR}/packaging/cross-depends]])
include([[${PROJECT_SOURCE_DIR}/packaging/cross_depends.cmake]])
")
    else()
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()

    # The tarball of statically linked programs, for any Linux of the
    # architecture (`cmake --build --target tarball`), with a README of
    # its own: how to install the programs without a package manager.
    if(VARNEL_STATIC_PROGRAMS)
        if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
            set(VARNEL_TARBALL_ARCHITECTURE x86_64)
        elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
            set(VARNEL_TARBALL_ARCHITECTURE arm64)
        elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
            set(VARNEL_TARBALL_ARCHITECTURE armhf)
        else()
            set(VARNEL_TARBALL_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
        endif()
        set(VARNEL_TARBALL_NAME varnel-${PROJECT_VERSION}-linux-${VARNEL_TARBALL_ARCHITECTURE})
        set(texts ${PROJECT_BINARY_DIR}/packaging/tarball)
        function(write_tarball_readme)
            set(VERSION ${PROJECT_VERSION})
            set(ARCHITECTURE ${VARNEL_TARBALL_ARCHITECTURE})
            string(LENGTH "varnel60 and varnel3600 ${VERSION} for Linux (${ARCHITECTURE})" length)
            string(REPEAT "=" ${length} UNDERLINE)
            configure_file(packaging/README-linux.txt ${texts}/README @ONLY)
        endfunction()
        write_tarball_readme()
        configure_file(LICENSE ${texts}/LICENSE COPYONLY)
        configure_file(packaging/NEWS ${texts}/NEWS COPYONLY)
        set(VARNEL_TARBALL_FILES ${texts}/README ${texts}/LICENSE ${texts}/NEWS ${PROJECT_SOURCE_DIR}/man/varnel60.1
            ${PROJECT_SOURCE_DIR}/man/varnel3600.1 ${PROJECT_SOURCE_DIR}/examples/010208.txt)
        # What the tarball's check runs again, into a folder of its own.
        file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/tarball_inputs.cmake CONTENT
"set(NAME ${VARNEL_TARBALL_NAME})
set(PROGRAMS [[$<TARGET_FILE:varnel60_static>;$<TARGET_FILE:varnel3600_static>]])
set(FILES [[${VARNEL_TARBALL_FILES}]])
set(STRIP [[${CMAKE_STRIP}]])
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    set(EPOCH ${VARNEL_SOURCE_DATE_EPOCH})
endif()
")
        add_custom_target(tarball
            COMMAND ${CMAKE_COMMAND} -DINPUTS=${PROJECT_BINARY_DIR}/packaging/tarball_inputs.cmake
                    -DOUT=${PROJECT_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/packaging/tarball.cmake
            DEPENDS varnel60_static varnel3600_static ${VARNEL_TARBALL_FILES} packaging/tarball.cmake
            COMMENT "Packing ${VARNEL_TARBALL_NAME}.tar.gz" VERBATIM)
    endif()
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/cpack_project.cmake CONTENT "${project_config}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/cpack_project.cmake)
include(CPack)
