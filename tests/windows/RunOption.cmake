# Runs the Windows program under Wine with one command line, as `cmake -P`, and checks its
# exit status, standard output and standard error apart (ctest's own expressions see both
# streams at once and not the status).
#   EMULATOR   Wine, or a command that runs the program under Wine, its words apart by "|"
#   PROGRAM    the program    ARGUMENTS  its arguments, apart by "|"
#   EXIT       the exit status expected
#   OUT        an expression standard output (its blanks at both ends left out) must match,
#              or EMPTY for no output at all
#   ERR        an expression standard error must match, or EMPTY for no output at all
#              (optional)
#   TIMEOUT    seconds the whole may take (optional, 100)
# Line ends count as blanks for both expressions.
foreach(variable IN ITEMS EMULATOR PROGRAM ARGUMENTS EXIT OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "RunOption.cmake needs -D${variable}=")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
if(NOT DEFINED TIMEOUT)
  set(TIMEOUT 100)
endif()
execute_process(COMMAND ${emulator} ${PROGRAM} ${arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${TIMEOUT})
message("exit status: ${status}\nstandard output:\n${out}\nstandard error:\n${err}")
if(NOT status STREQUAL EXIT)
  message(FATAL_ERROR "the exit status is ${status}, not ${EXIT}")
endif()
if(OUT STREQUAL "EMPTY")
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "standard output is not empty")
  endif()
endif()
# The expressions match across lines: line ends count as blanks.
string(STRIP "${out}" stripped)
string(REGEX REPLACE "[\r\n]+" " " stripped "${stripped}")
string(REGEX REPLACE "[\r\n]+" " " err_text "${err}")
if(NOT OUT STREQUAL "EMPTY" AND NOT stripped MATCHES "${OUT}")
  message(FATAL_ERROR "standard output does not match ${OUT}")
endif()
if(ERR STREQUAL "EMPTY")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "standard error is not empty")
  endif()
elseif(DEFINED ERR AND NOT err_text MATCHES "${ERR}")
  message(FATAL_ERROR "standard error does not match ${ERR}")
endif()
