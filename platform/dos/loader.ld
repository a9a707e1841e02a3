/* The loader and the built-in DPMI host as one flat binary at offset
 * HOST_ORIGIN of its segment (0 for MEMGAUGE.EXE's loader): the assembly
 * first, so that its header opens the binary and its listing's offsets are
 * the binary's; then the C++ compiled for 16-bit and 32-bit code; then the
 * file part's end, loader_file_end, on a paragraph. The assembly's BSS
 * follows in memory only, up to loader_mem_end.
 *
 * The C++ parts' zero-initialised data go in the file part, not the BSS:
 * they run before the relocation list that lies in the BSS area has been
 * read and the BSS cleared.
 *
 * A resident binary (TESTDPMI.COM) puts the part it drops on going resident
 * in .host_transient, after everything its resident part (the assembly's
 * first section and the C++) needs: that ends at host_resident_end. */
ENTRY(host_binary_start)
SECTIONS
{
  . = HOST_ORIGIN;
  host_binary_start = .;
  .host : {
    KEEP(*(.text.host_asm))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(EXCLUDE_FILE(*.asm.o) .bss EXCLUDE_FILE(*.asm.o) .bss.*)
    *(COMMON)
    . = ALIGN(16);
    host_resident_end = .;
    KEEP(*(.host_transient))
    . = ALIGN(16);
    loader_file_end = .;
  }
  .host_bss (NOLOAD) : {
    *(.bss .bss.*)
    . = ALIGN(16);
    loader_mem_end = .;
  }
  /* Nothing runs the C++'s start-up constructors: a datum that needs one
   * (not constant-initialised) stops the link. */
  .init_array : { KEEP(*(.init_array* .ctors*)) }
  ASSERT(SIZEOF(.init_array) == 0, "host C++ data with a run-time constructor: nothing would run it")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
