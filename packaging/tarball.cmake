# Packs the Linux tarball NAME.tar.gz in OUT, with NAME.tar.gz.sha256 beside
# it: one folder NAME holding the statically linked PROGRAMS, stripped by
# STRIP, and the FILES (manual pages, README, licence, sample day file) as
# they are.  The same inputs give the same bytes: the entries are sorted,
# owned by root, with modes of their own and the time EPOCH (the
# SOURCE_DATE_EPOCH of reproducible builds), and gzip stores no time.
#   cmake -DINPUTS=build/packaging/tarball_inputs.cmake -DOUT=FOLDER -P tarball.cmake
# (INPUTS sets NAME, PROGRAMS, FILES, STRIP and EPOCH.)
cmake_minimum_required(VERSION 3.25)
if(INPUTS)
    include(${INPUTS})
endif()
foreach(variable NAME OUT PROGRAMS FILES EPOCH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "tarball.cmake needs ${variable}")
    endif()
endforeach()
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)

set(stage ${OUT}/${NAME}.stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${NAME})
foreach(program IN LISTS PROGRAMS)
    get_filename_component(name ${program} NAME)
    if(STRIP)
        execute_process(COMMAND ${STRIP} -o ${stage}/${NAME}/${name} ${program} RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${STRIP} failed on ${program}")
        endif()
    else()
        file(COPY_FILE ${program} ${stage}/${NAME}/${name})
    endif()
    file(CHMOD ${stage}/${NAME}/${name}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
foreach(file IN LISTS FILES)
    get_filename_component(name ${file} NAME)
    file(COPY_FILE ${file} ${stage}/${NAME}/${name})
    file(CHMOD ${stage}/${NAME}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

set(tarball ${OUT}/${NAME}.tar.gz)
execute_process(
    COMMAND ${TAR} --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
            --mode=u+w,go-w,a+rX --mtime=@${EPOCH} --directory=${stage} ${NAME}
    COMMAND ${GZIP} -9n
    OUTPUT_FILE ${tarball} RESULTS_VARIABLE statuses ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${stage})
if(NOT statuses STREQUAL "0;0")
    file(REMOVE ${tarball})
    message(FATAL_ERROR "packing ${tarball} failed:\n${errors}")
endif()
file(SHA256 ${tarball} sum)
file(WRITE ${tarball}.sha256 "${sum}  ${NAME}.tar.gz\n")
