# Removes what `cmake --install` put in place from the build BUILD_DIR: the
# files of its install manifest, then the folders that the install made
# (install_folders.txt, see installed_folders.cmake), deepest first, where
# they are empty.  With COMPONENT, that component's install instead.  Under
# DESTDIR, when it is set, as the install was.
#   cmake -P build/release/uninstall.cmake
cmake_minimum_required(VERSION 3.25)
set(suffix "")
if(COMPONENT)
    set(suffix "_${COMPONENT}")
endif()
set(manifest "${BUILD_DIR}/install_manifest${suffix}.txt")
set(record "${BUILD_DIR}/install_folders${suffix}.txt")
if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "${manifest} is not there: nothing was installed from ${BUILD_DIR}")
endif()
file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
    set(path "$ENV{DESTDIR}${file}")
    if(EXISTS "${path}" OR IS_SYMLINK "${path}")
        if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
            message(FATAL_ERROR "${path} is a folder now, not the file that was installed; left as it is")
        endif()
        message(STATUS "Removing ${path}")
        file(REMOVE "${path}")
    endif()
endforeach()
if(EXISTS "${record}")
    file(STRINGS "${record}" folders)
    # Deepest first: a folder's own folders before it.
    list(SORT folders ORDER DESCENDING)
    foreach(folder IN LISTS folders)
        set(path "$ENV{DESTDIR}${folder}")
        # rmdir removes a folder only when it is empty, whatever came
        # into it meanwhile.
        if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
            execute_process(COMMAND rmdir -- "${path}" RESULT_VARIABLE status ERROR_QUIET)
            if(status EQUAL 0)
                message(STATUS "Removed the empty folder ${path}")
            endif()
        endif()
    endforeach()
    file(REMOVE "${record}")
endif()
file(REMOVE "${manifest}")
