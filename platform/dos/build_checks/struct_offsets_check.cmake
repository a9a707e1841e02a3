# Writes OUTPUT, a C++ file of static_asserts: one for every offset of a
# structure that INPUT (host_defs.inc) gives the host's assembly
# ("<PREFIX><FIELD> equ <n>", and "<SIZE> equ <n>" for its size), against the
# structure's one C++ definition, STRUCT in HEADER, whose field names are
# the assembly's in lower case. Compiled as part of the build, it stops the
# build when an offset disagrees.
#   cmake -DINPUT=host_defs.inc -DOUTPUT=file.cpp -DHEADING=text -DPREFIX=RM_
#         -DSIZE=RMCS_SIZE -DSTRUCT=RealModeCall -DHEADER=vorn/pc/pc.h
#         -P struct_offsets_check.cmake
# The offsets are the lines after the comment line that starts
# "; offsets in <HEADING>", up to the next empty line; comment lines aside.
file(STRINGS ${INPUT} all_lines)
set(lines)
set(inside OFF)
foreach(line IN LISTS all_lines)
  string(FIND "${line}" "; offsets in ${HEADING}" at)
  if(at EQUAL 0)
    set(inside ON)
  elseif(inside AND line STREQUAL "")
    break()
  elseif(inside AND NOT line MATCHES "^;")
    list(APPEND lines "${line}")
  endif()
endforeach()
set(out "// Written by struct_offsets_check.cmake from ${INPUT}.\n")
string(APPEND out "#include <stddef.h>\n#include \"${HEADER}\"\n\n")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(${PREFIX}[A-Z0-9_]+|${SIZE})[ \t]+equ[ \t]+([0-9]+|0x[0-9A-Fa-f]+)[ \t]*(;.*)?$")
    message(FATAL_ERROR "${INPUT}: cannot read the value in '${line}'")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  if(name STREQUAL SIZE)
    set(expression "sizeof(${STRUCT})")
  else()
    string(LENGTH ${PREFIX} prefix_length)
    string(SUBSTRING ${name} ${prefix_length} -1 field)
    string(TOLOWER ${field} field)
    set(expression "offsetof(${STRUCT}, ${field})")
  endif()
  string(APPEND out "static_assert(${expression} == ${value}, \"host_defs.inc: ${name} is ${value}, but ${expression} in ${HEADER} is not\");\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count LESS 2)
  message(FATAL_ERROR "${INPUT}: no offsets of ${STRUCT} found after '; offsets in ${HEADING}'")
endif()
file(WRITE ${OUTPUT} "${out}")
