# Where the tests' 32-bit Linux programs run. An x86-64 kernel built without
# IA-32 emulation cannot start them at all ("Exec format error"); there they
# run under Debian's qemu-user (qemu-i386 -L /, on the host's own 32-bit
# libraries), which tools/install-deps.sh installs on such a machine only.
# Linking is not enough to tell: a small program is built and started here.
#
# MEMGAUGE_FORCE_I386_EMULATOR=ON takes the emulator's way on any machine, so
# that it can be tried where the kernel would run the programs itself.
#
#   memgauge_i386_test(NAME TARGET [ARGS...])
#
# adds the test NAME running the executable TARGET the way found, with
# MEMGAUGE_I386_WAY in its environment saying which ("natively" or
# "under qemu-i386 ..."); where neither way works the test fails and says why.
option(MEMGAUGE_FORCE_I386_EMULATOR
  "Run the tests' 32-bit programs under qemu-i386 even where this kernel runs them" OFF)

set(_i386_probe_dir ${CMAKE_BINARY_DIR}/i386-probe)
file(WRITE ${_i386_probe_dir}/probe.cpp
  "#include <stdio.h>\nint main() { return printf(\"%d\", (int)sizeof(void*)) < 0; }\n")
try_compile(_i386_probe_built ${_i386_probe_dir}/build ${_i386_probe_dir}/probe.cpp
  COMPILE_DEFINITIONS -m32 LINK_OPTIONS -m32
  COPY_FILE ${_i386_probe_dir}/probe)

# A way works when the probe, started that way, ends well and says it is 32-bit.
function(_memgauge_i386_try out)
  execute_process(COMMAND ${ARGN} ${_i386_probe_dir}/probe
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(result STREQUAL "0" AND output STREQUAL "4")
    set(${out} "" PARENT_SCOPE)
  else()
    # One line, without the list separator: it goes into a test's environment.
    string(STRIP "${result} ${error}" why)
    string(REGEX REPLACE "[;\n]+" ", " why "${why}")
    set(${out} "${why}" PARENT_SCOPE)
  endif()
endfunction()

set(MEMGAUGE_I386_EMULATOR "")
set(MEMGAUGE_I386_WAY "")
set(MEMGAUGE_I386_CANNOT "")
if(_i386_probe_built)
  _memgauge_i386_try(_i386_native_failure)
  if(_i386_native_failure STREQUAL "" AND NOT MEMGAUGE_FORCE_I386_EMULATOR)
    set(MEMGAUGE_I386_WAY "natively")
  else()
    if(MEMGAUGE_FORCE_I386_EMULATOR)
      set(_i386_reason "MEMGAUGE_FORCE_I386_EMULATOR is ON")
    else()
      set(_i386_reason "this kernel does not start them (${_i386_native_failure})")
    endif()
    find_program(MEMGAUGE_QEMU_I386 qemu-i386)
    if(MEMGAUGE_QEMU_I386)
      _memgauge_i386_try(_i386_emulated_failure ${MEMGAUGE_QEMU_I386} -L /)
      if(_i386_emulated_failure STREQUAL "")
        set(MEMGAUGE_I386_EMULATOR ${MEMGAUGE_QEMU_I386} -L /)
        set(MEMGAUGE_I386_WAY "under qemu-i386 (${MEMGAUGE_QEMU_I386} -L /), as ${_i386_reason}")
      else()
        set(MEMGAUGE_I386_CANNOT
          "${_i386_reason}, and qemu-i386 does not run them either: ${_i386_emulated_failure}")
      endif()
    else()
      set(MEMGAUGE_I386_CANNOT
        "${_i386_reason}, and qemu-i386 is missing (tools/install-deps.sh all installs qemu-user)")
    endif()
  endif()
  if(MEMGAUGE_I386_WAY)
    message(STATUS "32-bit test programs: ${MEMGAUGE_I386_WAY}")
  else()
    message(STATUS "32-bit test programs cannot run: ${MEMGAUGE_I386_CANNOT}")
  endif()
endif()

function(memgauge_i386_test name target)
  if(NOT MEMGAUGE_I386_WAY)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND}
      "-DWHY=${name}: 32-bit programs cannot run here: ${MEMGAUGE_I386_CANNOT}"
      -P ${CMAKE_SOURCE_DIR}/tests/i386_cannot_run.cmake)
    return()
  endif()
  # add_test puts the emulator before a target's file on a host build too
  # (CMP0158 left unset: its old behaviour).
  if(MEMGAUGE_I386_EMULATOR)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${MEMGAUGE_I386_EMULATOR})
  endif()
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "MEMGAUGE_I386_WAY=${MEMGAUGE_I386_WAY}")
endfunction()
