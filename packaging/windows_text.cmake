# Writes the text file IN to OUT for Windows: plain ASCII, which reads
# right in every console code page, with CR LF line ends.
#   KIND=page      IN is a manual page, rendered as text by GROFF with the
#                  paragraphs that hold for Windows
#   KIND=notices   IN is Debian's copyright file of mingw-w64; OUT gets the
#                  notices of the parts linked into the programs
#   otherwise      IN is a text such as the README, written as it is but
#                  for @VERSION@, which becomes VERSION
cmake_minimum_required(VERSION 3.25)
if(KIND STREQUAL "page")
    execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rwindows=1 ${IN}
        RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "groff failed on ${IN}:\n${errors}")
    endif()
elseif(KIND STREQUAL "notices")
    # The programs link the mingw-w64 runtime (mingw-w64-crt) and
    # winpthreads statically.  Their notices are the file's header, its
    # paragraph for all files, the paragraphs of those two parts but for
    # winpthreads' tests, and the licence texts that these name.
    file(READ ${IN} whole)
    # Semicolons are hidden while the paragraphs stand in a list.
    string(ASCII 30 semicolon)
    string(REPLACE ";" "${semicolon}" whole "${whole}")
    string(REGEX REPLACE "\n\n+" ";" paragraphs "${whole}")
    set(kept)
    set(licences)
    foreach(paragraph IN LISTS paragraphs)
        if(paragraph MATCHES "^Format:")
            list(APPEND kept "${paragraph}")
        elseif(paragraph MATCHES "^Files: ([^\n]*)")
            set(first "${CMAKE_MATCH_1}")
            if(first STREQUAL "*" OR first MATCHES "^mingw-w64-crt/"
               OR (first MATCHES "^mingw-w64-libraries/winpthreads/" AND NOT first MATCHES "/tests_pthread/"))
                list(APPEND kept "${paragraph}")
                string(REGEX MATCH "\nLicense: ([^\n]*)" line "${paragraph}")
                string(REGEX REPLACE " (and|or) " ";" names "${CMAKE_MATCH_1}")
                list(APPEND licences ${names})
            endif()
        endif()
    endforeach()
    foreach(paragraph IN LISTS paragraphs)
        if(paragraph MATCHES "^License: ([^\n]*)")
            list(FIND licences "${CMAKE_MATCH_1}" at)
            if(NOT at EQUAL -1)
                list(APPEND kept "${paragraph}")
            endif()
        endif()
    endforeach()
    list(JOIN kept "\n\n" text)
    string(REPLACE "${semicolon}" ";" text "${text}")
    set(text "The Windows programs varnel60.exe and varnel3600.exe hold parts of the
mingw-w64 runtime and of winpthreads, linked in statically.  Their
copyright notices follow, as Debian's mingw-w64 packages give them.

${text}\n")
else()
    file(READ ${IN} text)
    if(DEFINED VERSION)
        string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
    endif()
    # The README's few typographic characters, in ASCII.
    foreach(pair "—|--" "–|-" "×|x" "‘|'" "’|'" "“|\"" "”|\"" "…|..." "≤|<=" "≥|>=" "→|->")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 from)
        list(GET pair 1 to)
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
endif()
if(text MATCHES "[^\t\r\n -~]")
    string(REGEX MATCH "[^\n]*[^\t\r\n -~][^\n]*" line "${text}")
    message(FATAL_ERROR "${IN} has a character beyond ASCII that has no ASCII form here:\n${line}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
