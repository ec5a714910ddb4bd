# Installs the build BUILD_DIR under a prefix that has bin/ and share/man/
# already, as /usr/local has them, checks what is installed there, then
# uninstalls it: what the install made goes, folders included, and what
# stood there before stays.  It installs the one component, by its name,
# so that the install manifest of an install of the build is not touched.
cmake_minimum_required(VERSION 3.25)
set(out ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${out})
set(prefix ${out}/prefix)
file(MAKE_DIRECTORY ${prefix}/bin ${prefix}/share/man)
file(REMOVE ${BUILD_DIR}/install_folders_varnel.txt)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component varnel --prefix ${prefix}
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(SORT installed)
set(expected bin/varnel3600 bin/varnel60 share/doc/varnel/NEWS.gz share/doc/varnel/changelog.gz
    share/doc/varnel/copyright share/man/man1/varnel3600.1.gz share/man/man1/varnel60.1.gz)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "cmake --install put\n  ${installed}\nin place of\n  ${expected}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DCOMPONENT=varnel -P ${BUILD_DIR}/uninstall.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "uninstall.cmake failed:\n${log}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${prefix} ${prefix}/*)
list(SORT left)
if(NOT left STREQUAL "bin;share;share/man")
    message(FATAL_ERROR "the uninstall left\n  ${left}\nin place of bin, share and share/man")
endif()
file(REMOVE_RECURSE ${out})
