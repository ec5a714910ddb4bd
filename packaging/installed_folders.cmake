# Run by `cmake --install`, before and after a component's files: notes the
# folders that the install makes and gives them mode 755 (the mode that
# mkdir gives is cut by the umask, 700 under umask 077), so that
# packaging/uninstall.cmake removes them again once they are empty, and only
# them (a prefix such as /usr/local has bin/ and share/man/ of its own).
#   STEP=before   FOLDERS: the component's folders, relative to
#                 CMAKE_INSTALL_PREFIX ("." for the prefix itself) or
#                 absolute; notes those that do not exist yet (under
#                 DESTDIR, when it is set)
#   STEP=after    gives them mode 755 (under DESTDIR, the folders down to
#                 the prefix as well) and adds them to
#                 RECORD_DIR/install_folders.txt, beside the install
#                 manifest (install_folders_COMPONENT.txt for one component,
#                 as the manifest is named), without DESTDIR, as the
#                 manifest has its files
if(STEP STREQUAL "before")
    set(VARNEL_NEW_FOLDERS "")
    foreach(folder IN LISTS FOLDERS)
        if(folder STREQUAL ".")
            set(folder "${CMAKE_INSTALL_PREFIX}")
        elseif(NOT IS_ABSOLUTE "${folder}")
            set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
        endif()
        if(NOT IS_DIRECTORY "$ENV{DESTDIR}${folder}")
            list(APPEND VARNEL_NEW_FOLDERS "${folder}")
        endif()
    endforeach()
elseif(STEP STREQUAL "after")
    # Under DESTDIR, where a package is made (CPack makes the prefix there
    # beforehand), the folders down to the prefix are the package's too.
    set(given ${VARNEL_NEW_FOLDERS})
    if(DEFINED ENV{DESTDIR} AND NOT "$ENV{DESTDIR}" STREQUAL "")
        set(folder "${CMAKE_INSTALL_PREFIX}")
        while(NOT folder STREQUAL "" AND NOT folder STREQUAL "/")
            list(APPEND given "${folder}")
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endif()
    foreach(folder IN LISTS given)
        if(IS_DIRECTORY "$ENV{DESTDIR}${folder}")
            file(CHMOD "$ENV{DESTDIR}${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        endif()
    endforeach()
    set(record "${RECORD_DIR}/install_folders.txt")
    if(CMAKE_INSTALL_COMPONENT)
        set(record "${RECORD_DIR}/install_folders_${CMAKE_INSTALL_COMPONENT}.txt")
    endif()
    # An install over an earlier one makes no folder; the earlier one's
    # are kept.
    set(folders "")
    if(EXISTS "${record}")
        file(STRINGS "${record}" folders)
    endif()
    list(APPEND folders ${VARNEL_NEW_FOLDERS})
    list(REMOVE_DUPLICATES folders)
    list(JOIN folders "\n" text)
    file(WRITE "${record}" "${text}\n")
endif()
