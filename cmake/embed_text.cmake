# Turns a text file into a C++ source that defines it as an array of string
# pieces: const char* const <SYMBOL>[] and const int <SYMBOL>_COUNT.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -DHEADER=<include> -P embed_text.cmake
file(READ "${INPUT}" text)
# Pieces end at line breaks and stay well below the compilers' limits on one literal.
set(max_piece 12000)
set(pieces "")
set(count 0)
string(LENGTH "${text}" remaining)
while(remaining GREATER 0)
  if(remaining GREATER max_piece)
    string(SUBSTRING "${text}" 0 ${max_piece} head)
    string(FIND "${head}" "\n" cut REVERSE)
    if(cut LESS 0)
      set(cut ${max_piece})
    else()
      math(EXPR cut "${cut} + 1")
    endif()
  else()
    set(cut ${remaining})
  endif()
  string(SUBSTRING "${text}" 0 ${cut} piece)
  string(SUBSTRING "${text}" ${cut} -1 text)
  string(LENGTH "${text}" remaining)
  if(piece MATCHES "\\)VZXML\"")
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
  endif()
  string(APPEND pieces "    R\"VZXML(${piece})VZXML\",\n")
  math(EXPR count "${count} + 1")
endwhile()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include \"${HEADER}\"\n\n"
"const char* const ${SYMBOL}[] = {\n${pieces}};\n"
"const int ${SYMBOL}_COUNT = ${count};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
