# The DOS test programs, built with memgauge_dos_exe() by platform/dos (which
# includes the files MEMGAUGE_DOS_PROGRAMS names, this one among them), so
# their executables stand next to MEMGAUGE.EXE.

set(_dos_tests ${CMAKE_SOURCE_DIR}/tests/dos)

# MEMGAUGE_FAULT.EXE, the DOSBox suites' fault build: kernels that execute an
# invalid instruction in the middle of the write phase.
memgauge_dos_exe(memgauge-exe-fault MEMGAUGE_FAULT.EXE
  SOURCES ${_dos_tests}/fault_kernels.cpp
  EXCLUDE ${CMAKE_SOURCE_DIR}/app/kernels.cpp)

# PROBE.EXE: the runtime and its DPMI host on their own (its own entry
# instead of the program's). Run by dosbox_runtime_probe and the V86 suites.
memgauge_dos_exe(dos-probe PROBE.EXE NO_CORE SOURCES ${_dos_tests}/probe/probe.cpp)

# LIBTEST.EXE: the VORN library's operations that the benchmark never calls,
# checked on the PC itself (the library without the application). Run by
# dosbox_library.
file(GLOB _libtest_sources CONFIGURE_DEPENDS
  ${_dos_tests}/libtest/*.cpp ${_dos_tests}/libtest/*.asm
  ${CMAKE_SOURCE_DIR}/vorn/display/*.cpp ${CMAKE_SOURCE_DIR}/vorn/services/*.cpp)
memgauge_dos_exe(dos-libtest LIBTEST.EXE NO_CORE SOURCES ${_libtest_sources})
