# Holds the build's include roots against the layering. For every layer L
# and every folder F it compiles a one-line file that includes a header of F
# with exactly the include directories L is compiled with: the include must
# build when F is L or lies below it, and must fail otherwise.
#
#   cmake -DLAYERS_FILE=build/layers/layers.cmake -P scripts/check-layers.cmake
#
# LAYERS_FILE (written by the build) sets KLEVIR_CHECK_CXX, KLEVIR_CHECK_SOURCE,
# KLEVIR_CHECK_WORK, KLEVIR_CHECK_LAYERS and, per layer, KLEVIR_CHECK_DIRS_<layer>.
include(${LAYERS_FILE})

# The layering: what each layer may include, itself and everything below.
set(below_platform "")
set(below_frame platform)
set(below_words platform frame)
set(below_sort platform frame)
set(below_index platform frame words sort)
set(below_search ${below_index} index)
set(below_markup ${below_search} search)
set(below_host ${below_markup} markup)
set(below_exports ${below_host} host)

file(MAKE_DIRECTORY ${KLEVIR_CHECK_WORK})
set(failures 0)
set(checked 0)
foreach(folder ${KLEVIR_CHECK_LAYERS})
  file(GLOB headers RELATIVE ${KLEVIR_CHECK_SOURCE} ${KLEVIR_CHECK_SOURCE}/${folder}/*.h)
  list(SORT headers)
  list(GET headers 0 header_${folder})
endforeach()
foreach(layer ${KLEVIR_CHECK_LAYERS})
  set(flags "")
  foreach(dir ${KLEVIR_CHECK_DIRS_${layer}})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(folder ${KLEVIR_CHECK_LAYERS})
    set(probe ${KLEVIR_CHECK_WORK}/${layer}_includes_${folder}.cpp)
    file(WRITE ${probe} "#include \"${header_${folder}}\"\n")
    execute_process(COMMAND ${KLEVIR_CHECK_CXX} -std=c++20 -fsyntax-only -DKLEVIR_BUILDING ${flags}
                            ${probe}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    list(FIND below_${layer} ${folder} at)
    if(folder STREQUAL layer OR at GREATER -1)
      if(NOT result EQUAL 0)
        message(SEND_ERROR "${layer}/ cannot include ${header_${folder}}, which lies below it:\n${errors}")
        math(EXPR failures "${failures} + 1")
      endif()
    elseif(result EQUAL 0)
      message(SEND_ERROR "${layer}/ can include ${header_${folder}}, which lies above it")
      math(EXPR failures "${failures} + 1")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()
message(STATUS "${checked} layer pairs checked, ${failures} wrong")
