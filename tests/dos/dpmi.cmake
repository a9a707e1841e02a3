# TESTDPMI.COM, the resident DPMI host of the tests (testdpmi.asm, over the
# built-in host's files in platform/dos), and the suite that runs MEMGAUGE.EXE,
# PROBE.EXE and LIBTEST.EXE as its clients: dosbox_dpmi and dosbox_x_dpmi
# (raw switches), dosbox_dpmi_vcpi and dosbox_x_dpmi_vcpi (under the
# emulator's VCPI server). Included by tests/dos/CMakeLists.txt.
if(MEMGAUGE_NASM AND MEMGAUGE_LD AND MEMGAUGE_DOS_CXX_WORKS)
  set(_testdpmi ${CMAKE_CURRENT_BINARY_DIR}/TESTDPMI.COM)
  file(GLOB _host_parts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/dos/*.inc)
  memgauge_host_binary(OUTPUT ${_testdpmi} ASM ${CMAKE_CURRENT_SOURCE_DIR}/testdpmi.asm ORIGIN 0x100
    SOURCES16 ${MEMGAUGE_HOST16_SOURCES} SOURCES32 ${MEMGAUGE_HOST32_SOURCES}
    DEPENDS ${_host_parts})
  # DPMIPOKE.COM: a small client that checks the entry's selectors and the
  # host's refusals, then leaves a breakpoint to the host
  set(_dpmipoke ${CMAKE_CURRENT_BINARY_DIR}/DPMIPOKE.COM)
  add_custom_command(OUTPUT ${_dpmipoke}
    COMMAND ${MEMGAUGE_NASM} -f bin -Werror -o ${_dpmipoke} ${CMAKE_CURRENT_SOURCE_DIR}/dpmipoke.asm
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dpmipoke.asm
    COMMENT "Assembling DPMIPOKE.COM")
  add_custom_target(dos-testdpmi ALL DEPENDS ${_testdpmi} ${_dpmipoke})
endif()

function(memgauge_dpmi_suite_register)
  set(here_src ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(here_bin ${CMAKE_BINARY_DIR}/tests/dos)
  set(dos_dir ${CMAKE_BINARY_DIR}/platform/dos)
  if(NOT TARGET dos-testdpmi OR NOT TARGET dos-suite-coms)
    return()
  endif()
  set(exe_target 0)
  set(fault_target 0)
  foreach(t memgauge-exe memgauge-exe-fault dos-probe dos-libtest memgauge-sim)
    if(TARGET ${t})
      add_dependencies(dos-testdpmi ${t})
    endif()
  endforeach()
  add_dependencies(dos-testdpmi dos-suite-coms)
  if(TARGET memgauge-exe)
    set(exe_target 1)
  endif()
  if(TARGET memgauge-exe-fault)
    set(fault_target 1)
  endif()
  set(sim ${CMAKE_BINARY_DIR}/platform/sim/memgauge-sim)
  if(TARGET memgauge-sim)
    set(sim $<TARGET_FILE:memgauge-sim>)
  endif()
  foreach(emulator dosbox dosbox-x)
    string(REPLACE "-" "_" prefix ${emulator})
    foreach(way raw vcpi)
      set(name ${prefix}_dpmi)
      if(way STREQUAL "vcpi")
        set(name ${prefix}_dpmi_vcpi)
      endif()
      add_test(NAME ${name}
        COMMAND ${MEMGAUGE_PYTHON} ${here_src}/dpmi_suite.py --emulator ${emulator} --way ${way}
          --exe ${dos_dir}/MEMGAUGE.EXE --sim ${sim} --check ${here_bin}/CHECK.COM
          --testdpmi ${here_bin}/TESTDPMI.COM --dpmipoke ${here_bin}/DPMIPOKE.COM
          --v86on ${here_bin}/V86ON.COM --faketsr ${here_bin}/FAKETSR.COM
          --probe ${dos_dir}/PROBE.EXE --libtest ${dos_dir}/LIBTEST.EXE
          --fault-exe ${dos_dir}/MEMGAUGE_FAULT.EXE --work ${here_bin}/${name}
          --exe-target ${exe_target} --fault-target ${fault_target})
      # 77: no emulator, or no memgauge-exe target in this build
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
    endforeach()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL memgauge_dpmi_suite_register)
