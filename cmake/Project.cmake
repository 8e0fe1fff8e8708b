# Helpers shared by every folder: warnings, sanitizers, export macros, tests, benchmarks, fuzzers,
# generated type support from IDL.

include(${CMAKE_CURRENT_LIST_DIR}/IdlGenerate.cmake)

set(_project_warning_flags -Wall -Wextra)
if(PROJECT_WERROR)
  list(APPEND _project_warning_flags -Werror)
endif()

if(PROJECT_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${PROJECT_SANITIZE}")
  foreach(s IN LISTS _sanitizers)
    add_compile_options(-fsanitize=${s})
    add_link_options(-fsanitize=${s})
  endforeach()
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

if(PROJECT_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Shared libraries are linked with every symbol resolved, except in sanitizer builds: there the
# sanitizer runtime is linked into the executables only, and its symbols stay open in the libraries.
if(PROJECT_SANITIZE)
  set(PROJECT_NO_UNDEFINED_LINK_FLAG "")
else()
  set(PROJECT_NO_UNDEFINED_LINK_FLAG "-Wl,--no-undefined")
endif()

# project_target_setup(<target>): warnings for project code.
function(project_target_setup target)
  target_compile_options(${target} PRIVATE ${_project_warning_flags})
endfunction()

# project_add_library(<name> [SHARED|STATIC] SOURCES ... [PUBLIC_INCLUDE dirs] [LIBS ...] [PRIVATE_LIBS ...]
#                     [EXPORT_MACRO NAME])
# Builds one library of the project. EXPORT_MACRO defines <NAME>_BUILD while building the library,
# which the library's own export header turns into visibility("default").
function(project_add_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "EXPORT_MACRO" "SOURCES;PUBLIC_INCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind SHARED)
  if(A_STATIC)
    set(kind STATIC)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  project_target_setup(${name})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  if(A_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_LIBS})
  endif()
  if(A_EXPORT_MACRO)
    target_compile_definitions(${name} PRIVATE ${A_EXPORT_MACRO}_BUILD)
  endif()
endfunction()

# Test binaries are compiled with these flags in place of the build type's: their code is
# mostly GoogleTest's macros and templates, which take the optimiser twice the time to compile at
# -O2, and runs once; their debug information is line tables only (-g1), enough for backtraces and
# sanitizer reports, where full debug information of the templates took a third of the compile
# time. The libraries under test keep the build type's flags. Empty: as the build type.
set(PROJECT_TEST_OPTIMIZATION "-Og;-g1" CACHE STRING "Optimisation and debug flags of the test binaries' own code")

# project_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [SERIAL] [ENVIRONMENT VAR=value])
# One GoogleTest binary, its cases registered one by one with ctest so that they run in parallel.
function(project_add_test name)
  if(NOT PROJECT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  project_target_setup(${name})
  target_compile_options(${name} PRIVATE ${PROJECT_TEST_OPTIMIZATION})
  target_link_libraries(${name} PRIVATE ${A_LIBS} testsupport GTest::gmock GTest::gtest GTest::gtest_main
                        Threads::Threads)
  set(props TIMEOUT ${A_TIMEOUT})
  if(PROJECT_SANITIZE MATCHES "thread")
    # A report of a program the test started (a service, a tool) fails the test too.
    list(APPEND props FAIL_REGULAR_EXPRESSION "WARNING:.ThreadSanitizer")
  endif()
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(A_ENVIRONMENT)
    # gtest_discover_tests hands properties on as a flat list, so a second variable would become
    # a property name of its own: one variable (several options go into one value, ':'-separated).
    list(LENGTH A_ENVIRONMENT n)
    if(n GREATER 1)
      message(FATAL_ERROR "project_add_test(${name}): ENVIRONMENT takes one VAR=value, got ${n}: ${A_ENVIRONMENT}")
    endif()
    list(APPEND props ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# project_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark binary run by `make bench`.
set_property(GLOBAL PROPERTY PROJECT_BENCHMARKS "")
function(project_add_benchmark name)
  if(NOT PROJECT_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  project_target_setup(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main
                        Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY PROJECT_BENCHMARKS ${name})
endfunction()

# Writes the list of benchmark binaries for scripts/run-benchmarks.sh.
function(project_finish_benchmarks)
  get_property(list GLOBAL PROPERTY PROJECT_BENCHMARKS)
  set(lines "")
  foreach(b IN LISTS list)
    string(APPEND lines "${CMAKE_BINARY_DIR}/bin/${b}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/benchmarks.txt "${lines}")
  get_property(fuzzers GLOBAL PROPERTY PROJECT_FUZZERS)
  set(flines "")
  foreach(f IN LISTS fuzzers)
    string(APPEND flines "${CMAKE_BINARY_DIR}/bin/${f}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${flines}")
  if(list)
    add_custom_target(benchmarks DEPENDS ${list})
  else()
    add_custom_target(benchmarks)
  endif()
endfunction()

# project_add_fuzzer(<name> SOURCES ... [LIBS ...]): a libFuzzer target run by `make fuzz`.
set_property(GLOBAL PROPERTY PROJECT_FUZZERS "")
function(project_add_fuzzer name)
  if(NOT PROJECT_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZERS ${name})
endfunction()

# project_embed_texts(<out_var> DIR <source dir> HEADER <include> TEXTS "<file>=<SYMBOL>" ...)
# Compiles text files into C++ sources: each defines const char* const <SYMBOL>[] (the text in
# pieces) and const int <SYMBOL>_COUNT, declared in <include>. The generated sources are
# appended to <out_var>.
set(_project_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)
function(project_embed_texts out_var)
  cmake_parse_arguments(A "" "DIR;HEADER" "TEXTS" ${ARGN})
  set(generated ${${out_var}})
  foreach(entry IN LISTS A_TEXTS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 file)
    list(GET pair 1 symbol)
    string(TOLOWER "${symbol}" out)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${out}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${A_DIR}/${file} -DOUTPUT=${out}
              -DSYMBOL=${symbol} -DHEADER=${A_HEADER} -P ${_project_embed_script}
      DEPENDS ${A_DIR}/${file} ${_project_embed_script}
      COMMENT "Embedding ${file}"
      VERBATIM)
    list(APPEND generated ${out})
  endforeach()
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
