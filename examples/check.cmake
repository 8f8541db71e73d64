# Writes the samples afresh with make_sample and compares them, file by file, with the ones committed in examples/.
file(REMOVE_RECURSE ${WORK_DIR})
# EMULATOR: what runs a cross-built make_sample (empty for a native one).
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${EMULATOR} ${MAKE_SAMPLE} ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_sample failed")
endif()
file(GLOB_RECURSE written RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
foreach(name ${written})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name} ${SOURCE_DIR}/examples/${name}
    RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "examples/${name} is not what make_sample writes: run TZ=UTC build/examples/make_sample examples")
  endif()
endforeach()
