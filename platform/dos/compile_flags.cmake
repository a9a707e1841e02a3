# How C++ is compiled for MEMGAUGE.EXE: 32-bit i386, optimised for size
# (nothing timed is C++: the kernels are assembly), freestanding (only the
# compiler's own headers), doubles in software (no coprocessor needed; the
# helpers are in platform/dos/libc/f64_names.cpp), no exceptions, RTTI, unwind tables or
# thread-safe statics, one section per function and datum; the DOS backend's
# headers for vorn/pc/ (platform/dos/include). Included by the
# top-level CMakeLists.txt, so that the DOS build and the host checks of its
# objects (tests/, tests/libc) use this one list. Sets
#   MEMGAUGE_DOS_CXX_FLAGS     the flags (the warnings and MEMGAUGE_CORE_FLAGS included)
#   MEMGAUGE_DOS_CXX_WORKS     whether the compiler takes them (g++-multilib)

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=include
  OUTPUT_VARIABLE _dos_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

set(MEMGAUGE_DOS_CXX_FLAGS
  -m32 -march=i386 -msoft-float -Os -std=c++17
  -ffreestanding -nostdinc -isystem ${_dos_gcc_include}
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections
  -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/platform/dos/include
  ${MEMGAUGE_WARNING_FLAGS} ${MEMGAUGE_CORE_FLAGS})

set(_dos_probe ${CMAKE_BINARY_DIR}/dos_cxx_probe)
file(WRITE ${_dos_probe}.cpp "#include <stdint.h>\nextern \"C\" uint64_t f(uint64_t a, uint64_t b) { return a / b; }\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${MEMGAUGE_DOS_CXX_FLAGS} -c ${_dos_probe}.cpp -o ${_dos_probe}.o
  RESULT_VARIABLE _dos_probe_result OUTPUT_QUIET ERROR_QUIET)
if(_dos_probe_result EQUAL 0)
  set(MEMGAUGE_DOS_CXX_WORKS ON)
else()
  set(MEMGAUGE_DOS_CXX_WORKS OFF)
endif()

# How the host's C++ (platform/dos/host) is compiled: the same, for the two
# kinds of code it runs as. 16-bit code (g++ -m16: the loader's start in
# real or V86 mode, the exits in real mode, the DPMI client's start in 16-bit
# protected mode) runs on a 386 or later with 32-bit operands and addresses
# behind prefixes, as Linux's real-mode boot code does; 32-bit code runs in
# the built-in host's protected mode. Both: arguments in EAX, EDX, ECX
# (regparm 3), the result in EAX, EBX ESI EDI EBP kept, as the assembly that
# calls them expects; ES = DS = SS (string instructions and pointers to
# locals), DF = 0, and for 16-bit code ESP's high word zero. C++20: a
# constexpr constructor may leave members unset (int_call.h's IntRegs sets
# only DS and ES).
#   MEMGAUGE_HOST16_CXX_FLAGS   MEMGAUGE_HOST32_CXX_FLAGS
set(_host_cxx_flags
  -march=i386 -msoft-float -Os -std=c++20
  -ffreestanding -nostdinc -isystem ${_dos_gcc_include}
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fcf-protection=none -mregparm=3 -mpreferred-stack-boundary=2 -malign-data=abi -fomit-frame-pointer
  -ffunction-sections -fdata-sections
  -I${CMAKE_SOURCE_DIR}
  ${MEMGAUGE_WARNING_FLAGS})
set(MEMGAUGE_HOST16_CXX_FLAGS -m16 ${_host_cxx_flags})
set(MEMGAUGE_HOST32_CXX_FLAGS -m32 ${_host_cxx_flags})
