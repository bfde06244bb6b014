# Writes the DLL's export list: the names of exports/KLEVIR01.def that the
# core defines. While a family of exports is still missing from the core,
# the DLL is linked without it and the build says which names are absent
# (the Win32 export test then fails until all 36 are there).
#   -DNM=<nm> -DCORE=<libklevir_core.a> -DIN=<KLEVIR01.def> -DOUT=<file>
execute_process(COMMAND ${NM} -g --defined-only ${CORE} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the symbols of ${CORE}")
endif()
file(STRINGS ${IN} lines)
set(out "")
set(missing "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" AND NOT name STREQUAL "EXPORTS")
    # 32-bit __stdcall names are decorated _Name@bytes in the objects.
    if(symbols MATCHES " T _${name}(@[0-9]+)?\n")
      string(APPEND out "    ${name}\n")
    else()
      list(APPEND missing ${name})
    endif()
  else()
    string(APPEND out "${line}\n")
  endif()
endforeach()
if(missing)
  list(LENGTH missing count)
  message(WARNING "KLEVIR01.dll is linked without ${count} exports the core lacks: ${missing}")
endif()
file(WRITE ${OUT}.new "${out}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
