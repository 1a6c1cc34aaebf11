# cmake -DDOXYGEN=... -DSOURCE_DIR=... -DVERSION=... -DOUTPUT_DIR=... [-DGATE=ON]
#   -P check_docs.cmake
#
# Without GATE: runs Doxygen with docs/Doxyfile (paths relative to the source
# tree) into OUTPUT_DIR/html and fails unless doxygen succeeds (WARN_AS_ERROR
# = FAIL_ON_WARNINGS), its warnings log is empty and the main page exists.
#
# With GATE: adds, one at a time, a header with one gap each to the same
# configuration and fails unless each run fails with the expected warning.

function(run_doxygen dir extra result_var log_var)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/Doxyfile
       "@INCLUDE = ${SOURCE_DIR}/docs/Doxyfile\n"
       "PROJECT_NUMBER = ${VERSION}\n"
       "OUTPUT_DIRECTORY = ${dir}\n"
       "WARN_LOGFILE = ${dir}/doxygen-warnings.log\n"
       "${extra}")
  execute_process(COMMAND ${DOXYGEN} ${dir}/Doxyfile WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(log "")
  if(EXISTS ${dir}/doxygen-warnings.log)
    file(READ ${dir}/doxygen-warnings.log log)
  endif()
  set(${result_var} "${rc}" PARENT_SCOPE)
  set(${log_var} "${log}${err}" PARENT_SCOPE)
endfunction()

if(NOT GATE)
  run_doxygen(${OUTPUT_DIR} "" rc log)
  if(NOT rc EQUAL 0 OR NOT log STREQUAL "")
    message(FATAL_ERROR "doxygen failed (exit ${rc}); warnings:\n${log}")
  endif()
  if(NOT EXISTS ${OUTPUT_DIR}/html/index.html)
    message(FATAL_ERROR "doxygen wrote no ${OUTPUT_DIR}/html/index.html")
  endif()
  message(STATUS "reference documentation: ${OUTPUT_DIR}/html/index.html")
  return()
endif()

# Each case: a header with one gap (*_text) and a warning the run must report
# (*_expect). Semicolons in the texts are escaped for CMake.
set(undocumented_function_text "/** @file */\nint gate_undocumented(int x)\;\n")
set(undocumented_function_expect "gate_undocumented.*is not documented")
set(undocumented_parameter_text
    "/** @file */\n/** Adds.\n *  @param a First.\n *  @return The sum. */\nint gate_add(int a, int b)\;\n")
set(undocumented_parameter_expect "parameter of gate_add.*parameter 'b'")
set(undocumented_field_text
    "/** @file */\n/** A record. */\nstruct gate_record {\n    int documented\; /**< documented */\n    int bare\;\n}\;\n")
set(undocumented_field_expect "bare.*is not documented")

set(failed "")
foreach(case undocumented_function undocumented_parameter undocumented_field)
  set(text "${${case}_text}")
  set(expected "${${case}_expect}")
  set(dir ${OUTPUT_DIR}/${case})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/gate.h "${text}")
  run_doxygen(${dir}/out "INPUT += ${dir}/gate.h\n" rc log)
  if(rc EQUAL 0)
    string(APPEND failed "${case}: doxygen succeeded\n")
  elseif(NOT log MATCHES "${expected}")
    string(APPEND failed "${case}: no warning matching '${expected}' in:\n${log}\n")
  else()
    message(STATUS "${case}: refused")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
