/* Section layout of pe_notes_viewer.exe: three sections, so that the
   headers fit in one 512-byte file block and no block is spent on a section
   that holds a few bytes.

   .text   code and read-only data (list rows, names, font face): read, execute
   .reloc  base relocations, kept so that the image can move (ASLR)
   .data   import tables and the few initialised variables, then the zero-
           filled buffers: read, write. The loader writes the import address
           table, so it stays in a writable section.

   .data comes last on purpose: its zero-filled tail is then the end of the
   file, and cmake/trim_pe_tail.py cuts it off after the link (the loader
   zero-fills what a section's raw data does not cover). */

SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);

  .text __image_base__ + __section_alignment__ :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*)
  }

  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }

  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*)) *(.data.*)

    /* The import directory and the import address table are found through
       these symbols (as RVAs) now that there is no section named .idata. */
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    /* The zero descriptor that ends the import list. */
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))

    /* Zero-filled: must stay last, see above. */
    *(.bss) *(SORT(.bss$*)) *(.bss.*) *(COMMON)
  }

  /DISCARD/ :
  {
    *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*) *(.debug*)
  }
}
