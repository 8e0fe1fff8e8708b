# Builds one target that must not compile and checks that the compiler refused it with MESSAGE
# exactly COUNT times (once per offending call), and for no other reason.
#   cmake -DBUILD_DIR=<dir> -DTARGET=<target> -DMESSAGE=<text> -DCOUNT=<n> -P expect_compile_errors.cmake
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} compiled, but it must be refused:\n${output}")
endif()
string(REGEX MATCHALL "error: static assertion failed[^\n]*${MESSAGE}" found "${output}")
list(LENGTH found found_count)
string(REGEX MATCHALL "error: " errors "${output}")
list(LENGTH errors error_count)
if(NOT found_count EQUAL COUNT OR NOT error_count EQUAL COUNT)
  message(FATAL_ERROR "expected ${COUNT} refusals \"${MESSAGE}\" and no other error, found ${found_count} of ${error_count} errors:\n${output}")
endif()
message(STATUS "${TARGET}: ${found_count} calls refused at compile time")
