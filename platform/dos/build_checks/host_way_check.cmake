# Writes OUTPUT, a C++ file of static_asserts: one for every way into
# protected mode ("WAY_<NAME> equ <n>") and every note's bit ("HOST_NOTE_<NAME>
# equ <n>") that INPUT (host_defs.inc) gives the loader, against the names the
# program reads them by, dos_way_<name> and dos_note_<name> in
# platform/dos/host_way.h. Compiled as part of the build, it stops the build
# when a value disagrees or the header lacks the name.
#   cmake -DINPUT=host_defs.inc -DOUTPUT=file.cpp -P host_way_check.cmake
file(STRINGS ${INPUT} all_lines)
set(out "// Written by host_way_check.cmake from ${INPUT}.\n")
string(APPEND out "#include \"platform/dos/host_way.h\"\n\n")
set(ways 0)
set(notes 0)
foreach(line IN LISTS all_lines)
  if(line MATCHES "^WAY_([A-Z0-9]+)[ \t]+equ[ \t]+([^ \t;]+)")
    set(name WAY_${CMAKE_MATCH_1})
    set(prefix dos_way_)
    math(EXPR ways "${ways} + 1")
  elseif(line MATCHES "^HOST_NOTE_([A-Z0-9_]+)[ \t]+equ[ \t]+([^ \t;]+)")
    set(name HOST_NOTE_${CMAKE_MATCH_1})
    set(prefix dos_note_)
    math(EXPR notes "${notes} + 1")
  else()
    continue()
  endif()
  string(TOLOWER ${CMAKE_MATCH_1} field)
  set(expression ${prefix}${field})
  set(value ${CMAKE_MATCH_2})
  if(NOT value MATCHES "^([0-9]+|0x[0-9A-Fa-f]+)$")
    message(FATAL_ERROR "${INPUT}: cannot read the value in '${line}'")
  endif()
  string(APPEND out "static_assert(${expression} == ${value}, \"host_defs.inc: ${name} is ${value}, but ${expression} in platform/dos/host_way.h is not\");\n")
endforeach()
if(ways LESS 2 OR notes LESS 1)
  message(FATAL_ERROR "${INPUT}: no ways (WAY_*) or notes (HOST_NOTE_*) found")
endif()
file(WRITE ${OUTPUT} "${out}")
