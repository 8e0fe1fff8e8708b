# Writes a copy of an IDL file in which value types are structures with a base (idlc knows no
# value types; a value type and a structure with the same base and members are one XTypes type).
#   cmake -DIN=<file.idl> -DOUT=<copy.idl> -P valuetypes_as_structures.cmake
file(READ "${IN}" text)
string(REGEX REPLACE "valuetype([ \t]+)" "struct\\1" text "${text}")
string(REGEX REPLACE "\n([ \t]*)public[ \t]+" "\n\\1" text "${text}")
file(WRITE "${OUT}" "${text}")
