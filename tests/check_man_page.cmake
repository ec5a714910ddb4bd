# Checks the manual page PAGE with GROFF: it renders without a single
# warning, for Linux and for Windows; its sections stand in the order of
# man-pages(7); its REPORTING BUGS says BUG_REPORTS, the words that --help
# ends with; and at no line length from 30 to 130 columns is a file name,
# an option or a name such as protected_fifos broken by hyphenation (each
# needs \% before it).
cmake_minimum_required(VERSION 3.25)
foreach(windows 0 1)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z -rwindows=${windows} ${PAGE}
        RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "${PAGE} does not render cleanly (status ${status}, windows=${windows}):\n${warnings}")
    endif()
endforeach()

file(STRINGS ${PAGE} headings REGEX "^\\.SH ")
list(TRANSFORM headings REPLACE "^\\.SH +\"?([^\"]*)\"?$" "\\1")
set(order NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES NOTES DIAGNOSTICS BUGS EXAMPLES
    "REPORTING BUGS" COPYRIGHT "SEE ALSO")
set(last -1)
foreach(heading IN LISTS headings)
    list(FIND order "${heading}" at)
    if(at EQUAL -1 OR at LESS_EQUAL last)
        list(JOIN headings ", " shown)
        message(FATAL_ERROR "${PAGE}'s sections are not in man-pages(7) order: ${shown}")
    endif()
    set(last ${at})
endforeach()

file(READ ${PAGE} source)
string(REPLACE "\\(aq" "'" source "${source}")
if(NOT source MATCHES "\n\\.SH REPORTING BUGS\n([^.][^\n]*)\n\\.SH" OR NOT CMAKE_MATCH_1 STREQUAL BUG_REPORTS)
    message(FATAL_ERROR "${PAGE}'s REPORTING BUGS does not say \"${BUG_REPORTS}\", as --help does")
endif()

# Each break that hyphenation makes is shown by a soft hyphen of its own.
get_filename_component(name ${PAGE} NAME)
set(mark ${OUT}/${name}.soft-hyphen)
file(WRITE ${mark} ".shc \\[dd]\n")
set(broken)
foreach(windows 0 1)
    foreach(width RANGE 30 130)
        # (Narrow lines that cannot be filled are no fault here.)
        execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou -rLL=${width}n -rwindows=${windows} ${mark} ${PAGE}
            OUTPUT_VARIABLE text ERROR_QUIET)
        # (Characters that CMake's lists read as their own are blanks here.)
        string(REGEX REPLACE "[][;]" " " text "${text}")
        string(REGEX MATCHALL "[^ \n]*‡\n *[^ \n]*" breaks "${text}")
        foreach(break IN LISTS breaks)
            # The word as it would stand unbroken, without the punctuation
            # around it.
            string(REGEX REPLACE "‡\n *" "" word "${break}")
            string(REGEX REPLACE "^[(\"“‘]+|[)\"”’.,:]+$" "" word "${word}")
            if(word MATCHES "[./_]|^-")
                list(APPEND broken "${word}")
            endif()
        endforeach()
    endforeach()
endforeach()
file(REMOVE ${mark})
if(broken)
    list(REMOVE_DUPLICATES broken)
    list(JOIN broken "\n  " shown)
    message(FATAL_ERROR "${PAGE} lets hyphenation break these, at some line length:\n  ${shown}")
endif()
