# Generated type support from IDL, for every folder of the project (platform modules and services).
# The generator (idl/generator) is a build tool: it runs at build time, nothing generated is
# committed.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(PROJECT_IDL_DIR ${PROJECT_SOURCE_DIR}/idl CACHE INTERNAL "IDL files of the service data model")
set(PROJECT_IDLGEN ${PROJECT_IDL_DIR}/generator/idlgen.py CACHE INTERNAL "IDL generator")
set(PROJECT_IDLGEN_RUNTIME_C_DIR ${PROJECT_IDL_DIR}/runtime/c CACHE INTERNAL "runtime of generated C code")
set(PROJECT_IDLGEN_RUNTIME_C_SOURCES ${PROJECT_IDL_DIR}/runtime/c/qelgen_support.c CACHE INTERNAL
    "runtime of generated C code (compile once per program)")
set(PROJECT_PYTHON3 ${Python3_EXECUTABLE} CACHE INTERNAL "Python 3 interpreter for the generator")

# Build rules of one back end: for each IDL file, the generator writes <base><suffix> for each
# suffix into OUTPUT_DIR; <out_var> receives all of them.
function(_project_idl_generate backend suffixes what out_var)
  cmake_parse_arguments(A "" "OUTPUT_DIR" "IDL;OPTIONS;INCLUDE_DIRS" ${ARGN})
  file(GLOB generator_sources CONFIGURE_DEPENDS
    ${PROJECT_IDL_DIR}/generator/idlgen.py ${PROJECT_IDL_DIR}/generator/idlgen/*.py)
  set(include_dirs ${A_INCLUDE_DIRS} ${PROJECT_IDL_DIR})
  set(include_args "")
  set(all_idl "")
  foreach(dir IN LISTS include_dirs)
    list(APPEND include_args -I ${dir})
    file(GLOB dir_idl CONFIGURE_DEPENDS ${dir}/*.idl)
    list(APPEND all_idl ${dir_idl})
  endforeach()
  set(option_args "")
  foreach(o IN LISTS A_OPTIONS)
    list(APPEND option_args --option ${o})
  endforeach()
  set(outputs "")
  foreach(idl IN LISTS A_IDL)
    get_filename_component(base ${idl} NAME_WE)
    set(files "")
    foreach(suffix IN LISTS suffixes)
      list(APPEND files ${A_OUTPUT_DIR}/${base}${suffix})
    endforeach()
    add_custom_command(
      OUTPUT ${files}
      COMMAND ${PROJECT_PYTHON3} ${PROJECT_IDLGEN} --backend ${backend} ${option_args} ${include_args} -o ${A_OUTPUT_DIR} ${idl}
      # The generator leaves unchanged files alone; touch them so that the rule is satisfied.
      COMMAND ${CMAKE_COMMAND} -E touch_nocreate ${files}
      DEPENDS ${idl} ${all_idl} ${generator_sources}
      COMMENT "Generating ${what} from ${base}.idl"
      VERBATIM)
    list(APPEND outputs ${files})
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

# project_idl_generate_c(<out_var> IDL <file.idl>... [OUTPUT_DIR <dir>] [INCLUDE_DIRS <dir>...]
#                        [OPTIONS <back-end option>...])
# Runs the C back end at build time for each IDL file; <out_var> receives the generated sources
# and headers (<Name>.h, <Name>Plugin.h, <Name>Plugin.c; with OPTIONS dds also <Name>Support.h
# and <Name>Support.c: registration of the top-level types with participants of the DDS layer).
# `#include` is looked up in INCLUDE_DIRS (the IDL file's own folder first), then in idl/. The
# library that holds the output also compiles the generator's C runtime once:
# ${PROJECT_IDLGEN_RUNTIME_C_SOURCES}, with ${PROJECT_IDLGEN_RUNTIME_C_DIR} on its include path.
function(project_idl_generate_c out_var)
  cmake_parse_arguments(A "" "OUTPUT_DIR" "IDL;OPTIONS;INCLUDE_DIRS" ${ARGN})
  if(NOT A_OUTPUT_DIR)
    set(A_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/idlgen)
  endif()
  set(suffixes .h Plugin.h Plugin.c)
  if("dds" IN_LIST A_OPTIONS)
    list(APPEND suffixes Support.h Support.c)
  endif()
  _project_idl_generate(c "${suffixes}" "C type support" outputs
    IDL ${A_IDL} OUTPUT_DIR ${A_OUTPUT_DIR} INCLUDE_DIRS ${A_INCLUDE_DIRS} OPTIONS ${A_OPTIONS})
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()

set(PROJECT_IDLGEN_RUNTIME_CPP_DIR ${PROJECT_IDL_DIR}/runtime/cpp CACHE INTERNAL "runtime of generated C++ code (headers only)")

# project_idl_generate_cpp(<out_var> IDL <file.idl>... [OUTPUT_DIR <dir>] [INCLUDE_DIRS <dir>...])
# Runs the class back end at build time for each IDL file; <out_var> receives the generated
# sources and headers (<Name>.hpp, <Name>Plugin.hpp, <Name>Plugin.cpp). `#include` is looked up
# as for project_idl_generate_c. The target that compiles the output needs
# ${PROJECT_IDLGEN_RUNTIME_CPP_DIR} on its include path and links veskcpp2.
function(project_idl_generate_cpp out_var)
  cmake_parse_arguments(A "" "OUTPUT_DIR" "IDL;INCLUDE_DIRS" ${ARGN})
  if(NOT A_OUTPUT_DIR)
    set(A_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/idlgen_cpp)
  endif()
  _project_idl_generate(cpp ".hpp;Plugin.hpp;Plugin.cpp" "C++ class mapping" outputs
    IDL ${A_IDL} OUTPUT_DIR ${A_OUTPUT_DIR} INCLUDE_DIRS ${A_INCLUDE_DIRS})
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
