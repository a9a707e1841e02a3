# memgauge_host_binary(): one flat binary of the built-in host's kind, the
# assembly and the host's C++ linked by loader.ld (MEMGAUGE.EXE's loader,
# and TESTDPMI.COM of the tests, which shares the host's parts):
#
#   memgauge_host_binary(OUTPUT file ASM file.asm [ORIGIN n] [LISTING]
#                        [SOURCES16 a.cpp ...] [SOURCES32 b.cpp ...]
#                        [DEPENDS files ...])
#
# ASM is assembled with -I platform/dos/ (its .inc parts); SOURCES16 are
# compiled as 16-bit code, SOURCES32 as 32-bit code (compile_flags.cmake);
# ORIGIN is the binary's offset in its segment (0x100 for a .COM); LISTING
# keeps nasm's listing as OUTPUT.lst, whose offsets are the binary's; the
# link map is OUTPUT.map, the linked ELF (its symbols) OUTPUT.elf. ld alone, without a library: a helper the compiler
# calls (a 64-bit division's) is an undefined symbol at once.
find_program(MEMGAUGE_NASM nasm)
find_program(MEMGAUGE_LD ld)
find_program(MEMGAUGE_OBJCOPY objcopy)

# The images are one RWX segment by design (flat ring 0); newer ld warn of
# that. Every DOS link takes these flags.
set(MEMGAUGE_DOS_LD_FLAGS -z noexecstack)
if(MEMGAUGE_LD)
  execute_process(COMMAND ${MEMGAUGE_LD} --no-warn-rwx-segments --version
    RESULT_VARIABLE _dos_rwx_result OUTPUT_QUIET ERROR_QUIET)
  if(_dos_rwx_result EQUAL 0)
    list(APPEND MEMGAUGE_DOS_LD_FLAGS --no-warn-rwx-segments)
  endif()
endif()
set(MEMGAUGE_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
# The host's C++: host/code16 compiled as 16-bit code, host/code32 as 32-bit
# code. Each binary links them all; the link keeps what its assembly calls.
file(GLOB MEMGAUGE_HOST16_SOURCES CONFIGURE_DEPENDS ${MEMGAUGE_HOST_DIR}/host/code16/*.cpp)
file(GLOB MEMGAUGE_HOST32_SOURCES CONFIGURE_DEPENDS ${MEMGAUGE_HOST_DIR}/host/code32/*.cpp)

function(memgauge_host_binary)
  cmake_parse_arguments(ARG "LISTING" "OUTPUT;ASM;ORIGIN" "SOURCES16;SOURCES32;DEPENDS" ${ARGN})
  if(NOT ARG_ORIGIN)
    set(ARG_ORIGIN 0)
  endif()
  get_filename_component(name ${ARG_OUTPUT} NAME)
  set(dir ${ARG_OUTPUT}.objs)
  get_filename_component(asm_name ${ARG_ASM} NAME)
  set(asm_obj ${dir}/${asm_name}.o)
  set(listing)
  if(ARG_LISTING)
    set(listing -l ${ARG_OUTPUT}.lst)
  endif()
  add_custom_command(OUTPUT ${asm_obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${MEMGAUGE_NASM} -f elf32 -Werror -I${MEMGAUGE_HOST_DIR}/
            -MD ${asm_obj}.d -MT ${asm_obj} -MP ${listing} -o ${asm_obj} ${ARG_ASM}
    DEPENDS ${ARG_ASM} ${ARG_DEPENDS}
    DEPFILE ${asm_obj}.d
    COMMENT "nasm ${asm_name} (${name})")
  set(objects ${asm_obj})
  foreach(bits 16 32)
    foreach(source ${ARG_SOURCES${bits}})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
      string(REGEX REPLACE "[/.]" "_" obj_name "${rel}")
      set(obj ${dir}/${obj_name}.o)
      add_custom_command(OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_CXX_COMPILER} ${MEMGAUGE_HOST${bits}_CXX_FLAGS}
                -MD -MF ${obj}.d -c ${source} -o ${obj}
        DEPENDS ${source}
        DEPFILE ${obj}.d
        COMMENT "g++ -m${bits} ${rel} (${name})")
      list(APPEND objects ${obj})
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${ARG_OUTPUT} ${ARG_OUTPUT}.elf
    COMMAND ${MEMGAUGE_LD} -m elf_i386 --gc-sections ${MEMGAUGE_DOS_LD_FLAGS} -T ${MEMGAUGE_HOST_DIR}/loader.ld
            --defsym=HOST_ORIGIN=${ARG_ORIGIN}
            -Map ${ARG_OUTPUT}.map -o ${ARG_OUTPUT}.elf ${objects}
    COMMAND ${MEMGAUGE_OBJCOPY} -O binary ${ARG_OUTPUT}.elf ${ARG_OUTPUT}
    DEPENDS ${objects} ${MEMGAUGE_HOST_DIR}/loader.ld
    COMMENT "Linking ${name}"
    VERBATIM)
endfunction()
