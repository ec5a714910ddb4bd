# Writes the text file IN to OUT with CR LF line ends, for Windows; a
# manual page (GROFF set) is rendered as plain text first.
if(GROFF)
    execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
        RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "groff failed on ${IN}:\n${errors}")
    endif()
else()
    file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
