/* MEMGAUGE's 32-bit image, linked at 0 and relocated by the loader to its
   linear address in conventional memory. The loader sits between the data and
   the BSS (LOADER_AREA bytes, from loader_area.ld: its file part and its own BSS), so that neither
   BSS costs bytes in the file. DOS_STACK_SIZE: the program's stack. */
INCLUDE loader_area.ld
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dos_start32)

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.dos_start))
    *(.text .text.*)
  }
  .rodata : ALIGN(16) {
    *(.rodata .rodata.*)
  }
  .data : ALIGN(16) {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    __flush_sites_start = .;
    KEEP(*(.data.flush_sites))
    __flush_sites_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __loader_start = .;
  . = . + LOADER_AREA;
  .bss (NOLOAD) : ALIGN(16) {
    __bss_start = .;
    *(SORT_BY_ALIGNMENT(.bss) SORT_BY_ALIGNMENT(.bss.*) COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  .stack (NOLOAD) : ALIGN(16) {
    . = . + DOS_STACK_SIZE;
    __stack_top = .;
  }
  __image_end = .;
  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors)
  }
}
