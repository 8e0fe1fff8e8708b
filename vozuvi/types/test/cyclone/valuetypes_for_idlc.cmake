# Writes a copy of an IDL file for idlc, which knows no value types: a value type becomes a
# structure with the same base and members (one XTypes type), and a value type without members
# of its own a typedef of its base (how the platform describes it: Cyclone refuses structures
# without members of their own).
#   cmake -DIN=<file.idl> -DOUT=<copy.idl> -P valuetypes_for_idlc.cmake
file(READ "${IN}" text)
string(REGEX REPLACE
  "(@[^\n]*\n[ \t]*)?valuetype[ \t]+([A-Za-z_0-9]+)[ \t]*:[ \t]*([A-Za-z_0-9:]+)[ \t]*{[ \t\n]*}[ \t]*;"
  "typedef \\3 \\2;" text "${text}")
string(REGEX REPLACE "valuetype([ \t]+)" "struct\\1" text "${text}")
string(REGEX REPLACE "\n([ \t]*)public[ \t]+" "\n\\1" text "${text}")
file(WRITE "${OUT}" "${text}")
