# Writes OUTPUT, a C++ file of static_asserts: one for every offset of the
# DPMI real-mode call structure that INPUT (host_defs.inc) gives the host's
# assembly ("RM_<FIELD> equ <n>", and "RMCS_SIZE equ <n>" for its size), against the one
# definition of the structure, RealModeCall in vorn/pc/pc.h. Compiled as part
# of the build, it stops the build when an offset disagrees.
#   cmake -DINPUT=host_defs.inc -DOUTPUT=file.cpp -P real_mode_call_check.cmake
# The offsets are the lines after the heading "; offsets in the DPMI
# real-mode call structure", up to the next empty line; comment lines aside.
file(STRINGS ${INPUT} all_lines)
set(lines)
set(inside OFF)
foreach(line IN LISTS all_lines)
  if(line MATCHES "^; offsets in the DPMI real-mode call structure")
    set(inside ON)
  elseif(inside AND line STREQUAL "")
    break()
  elseif(inside AND NOT line MATCHES "^;")
    list(APPEND lines "${line}")
  endif()
endforeach()
set(out "// Written by real_mode_call_check.cmake from ${INPUT}.\n")
string(APPEND out "#include <stddef.h>\n#include \"vorn/pc/pc.h\"\n\n")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(RM_[A-Z]+|RMCS_SIZE)[ \t]+equ[ \t]+([0-9]+|0x[0-9A-Fa-f]+)[ \t]*(;.*)?$")
    message(FATAL_ERROR "${INPUT}: cannot read the value in '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  if(name STREQUAL "RMCS_SIZE")
    set(expression "sizeof(RealModeCall)")
  else()
    string(SUBSTRING ${name} 3 -1 field)
    string(TOLOWER ${field} field)
    set(expression "offsetof(RealModeCall, ${field})")
  endif()
  string(APPEND out "static_assert(${expression} == ${value}, \"host_defs.inc: ${name} is ${value}, but ${expression} in vorn/pc/pc.h is not\");\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 2)
  message(FATAL_ERROR "${INPUT}: no offsets of the real-mode call structure found")
endif()
file(WRITE ${OUTPUT} "${out}")
