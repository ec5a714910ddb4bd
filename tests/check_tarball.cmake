# Packs the Linux tarball of BUILD_DIR twice and checks it: the same bytes
# both times, its checksum file, the files it holds, owned by root, and
# programs that are linked statically (no program interpreter, no shared
# library, as READELF shows them) and run from it on the sample day file,
# with nothing of the system's C library: natively, or under EMULATOR
# (qemu-user) without a library folder.
cmake_minimum_required(VERSION 3.25)
set(out ${BUILD_DIR}/tarball-test)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out}/first ${out}/second)
include(${BUILD_DIR}/packaging/tarball_inputs.cmake)
foreach(pass first second)
    execute_process(COMMAND ${CMAKE_COMMAND} -DINPUTS=${BUILD_DIR}/packaging/tarball_inputs.cmake -DOUT=${out}/${pass}
                            -P ${SOURCE_DIR}/packaging/tarball.cmake
        RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "packing the tarball failed:\n${log}")
    endif()
endforeach()
set(tarball ${out}/first/${NAME}.tar.gz)
execute_process(COMMAND cmp ${tarball} ${out}/second/${NAME}.tar.gz RESULT_VARIABLE status OUTPUT_VARIABLE log)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "two packings of one build differ: ${log}")
endif()

file(SHA256 ${tarball} sum)
file(READ ${tarball}.sha256 checksum)
if(NOT checksum STREQUAL "${sum}  ${NAME}.tar.gz\n")
    message(FATAL_ERROR "${tarball}.sha256 holds\n${checksum}\nin place of\n${sum}  ${NAME}.tar.gz")
endif()

# One folder of the tarball's name; every entry root's, with the time of
# the release.
execute_process(COMMAND tar --list --verbose --numeric-owner --file=${tarball}
    RESULT_VARIABLE status OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
set(names)
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^([-d]rw[-x]r-[-x]r-[-x]) 0/0 +[0-9]+ [-0-9]+ [:0-9]+ (.*)$")
        message(FATAL_ERROR "the tarball's entry is not root's, or its mode is not 644 or 755:\n${entry}")
    endif()
    list(APPEND names ${CMAKE_MATCH_2})
endforeach()
set(expected ${NAME}/)
foreach(file 010208.txt LICENSE NEWS README varnel3600 varnel3600.1 varnel60 varnel60.1)
    list(APPEND expected ${NAME}/${file})
endforeach()
if(NOT names STREQUAL expected)
    message(FATAL_ERROR "the tarball holds\n  ${names}\nin place of\n  ${expected}")
endif()
file(MAKE_DIRECTORY ${out}/unpacked)
execute_process(COMMAND tar --extract --file=${tarball} WORKING_DIRECTORY ${out}/unpacked RESULT_VARIABLE status)
set(dir ${out}/unpacked/${NAME})
file(READ ${dir}/README readme)
if(NOT readme MATCHES "^varnel60 and varnel3600 [0-9.]+ for Linux" OR readme MATCHES "@")
    message(FATAL_ERROR "the tarball's README is not filled in:\n${readme}")
endif()

foreach(program varnel60 varnel3600)
    execute_process(COMMAND ${READELF} --program-headers --dynamic --wide ${dir}/${program}
        RESULT_VARIABLE status OUTPUT_VARIABLE headers ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR headers MATCHES "INTERP|\\(NEEDED\\)")
        message(FATAL_ERROR "${program} is not linked statically:\n${headers}${errors}")
    endif()
    # The dialog and the archive form (two jobs, so threads), with no
    # environment at all.
    set(run_command env -i)
    if(EMULATOR)
        list(APPEND run_command ${EMULATOR})
    endif()
    set(letter M)
    if(program STREQUAL "varnel3600")
        set(letter H)
    endif()
    foreach(form dialog archive)
        set(work ${out}/${program}-${form})
        file(MAKE_DIRECTORY ${work}/day)
        file(COPY_FILE ${dir}/010208.txt ${work}/day/010208.txt)
        file(WRITE ${work}/date "8 2 1\n")
        if(form STREQUAL "dialog")
            execute_process(COMMAND ${run_command} ${dir}/${program} WORKING_DIRECTORY ${work}/day
                INPUT_FILE ${work}/date RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
        else()
            execute_process(COMMAND ${run_command} ${dir}/${program} -j 2 -v day WORKING_DIRECTORY ${work}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
        endif()
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${program} (${form}) from the tarball failed (${status}):\n${log}")
        endif()
        file(SHA256 ${work}/day/${letter}010208.dat result)
        file(SHA256 ${SOURCE_DIR}/examples/${letter}010208.dat expected_result)
        if(NOT result STREQUAL expected_result)
            message(FATAL_ERROR "${program} (${form}) from the tarball wrote another ${letter}010208.dat")
        endif()
    endforeach()
endforeach()
file(REMOVE_RECURSE ${out})
