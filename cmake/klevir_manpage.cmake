# Writes the klevir manual page from the program's own --help texts, so the
# two never disagree.
#   cmake -DKLEVIR=path/to/klevir -DOUT=klevir.1 -DVERSION=x.y.z -P klevir_manpage.cmake
function(help_of out)
  execute_process(COMMAND ${KLEVIR} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "klevir ${ARGN} failed")
  endif()
  # troff: backslashes doubled, a line that begins with "." or "'" protected.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

help_of(main --help)
set(page ".TH KLEVIR 1 \"\" \"klevir ${VERSION}\" \"User Commands\"
.SH NAME
klevir \\- index, search and sort text with the KLEVIR01 library
.SH SYNOPSIS
.nf
${main}.fi
")
foreach(command index search add delete compact sort demo)
  help_of(text ${command} --help)
  string(APPEND page ".SH \"KLEVIR ${command}\"\n.nf\n${text}.fi\n")
endforeach()
string(APPEND page ".SH ENVIRONMENT
.TP
.B NO_COLOR
when set and not empty, matched words are marked with [ ] also on a terminal
.TP
.B TERM
\\fBdumb\\fR: no colour
.TP
.B LC_ALL, LC_CTYPE, LANG
the character set of the terminal: texts of Windows-1252 collections are printed in UTF-8 when it is UTF-8
.SH EXIT STATUS
0 success, 1 an error (a file, the data, the system), 2 a command line that is not understood.
")
file(WRITE ${OUT} "${page}")
