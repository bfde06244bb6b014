# The install_package test: installs the build into a scratch prefix, then
# builds examples/host.c once through the CMake package and once through
# pkg-config, and runs both.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_install.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/run)
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
                  WORKING_DIRECTORY ${WORK_DIR}/run)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGV}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/KLEVIR01.h lib/cmake/KLEVIR01/KLEVIR01Config.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DHOST_SOURCE=${SOURCE_DIR}/examples/host.c)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/consumer_host)
if(NOT last_output MATCHES "host: every step as expected")
  message(FATAL_ERROR "the host built from the package failed:\n${last_output}")
endif()

file(GLOB pc ${prefix}/lib*/pkgconfig/klevir01.pc ${prefix}/lib/*/pkgconfig/klevir01.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs klevir01 OUTPUT_VARIABLE flags
                RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know klevir01")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND pkg-config --variable=libdir klevir01 OUTPUT_VARIABLE libdir
                OUTPUT_STRIP_TRAILING_WHITESPACE)
run(cc -o ${WORK_DIR}/pc_host ${SOURCE_DIR}/examples/host.c ${flags} -Wl,-rpath,${libdir})
run(${WORK_DIR}/pc_host)
if(NOT last_output MATCHES "host: every step as expected")
  message(FATAL_ERROR "the host built with pkg-config failed:\n${last_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
