; sample.dll: a PE32 DLL laid out byte by byte, for reading in a hex editor
; beside the notes. Its export directory has Base 5, four names in ASCII
; order, one function with no name and one forwarded to KERNEL32; .data and
; .text hold absolute addresses that .reloc lists for the loader to fix.
;
; Build: nasm -f bin -I sample/ -o sample.dll sample/sample_dll.asm
; (every value below is fixed, so every build gives the same bytes).
;
; Exports (all stdcall):
;   ordinal 5  GetAnswer()        returns 42
;   ordinal 6  AddNumbers(a, b)   returns a + b, and keeps it
;   ordinal 7  (no name)          returns the value AddNumbers kept last
;   ordinal 8  StringLength(s)    forwarded: KERNEL32.lstrlenA
;   ordinal 9  GetGreeting()      returns the address of "Hello"

%include "pe.inc"

IMAGE_BASE  equ 0x10000000      ; a DLL's customary preferred base
%define SAMPLE_DLL_NAME "sample.dll"

bits 32

; ===========================================================================
; Headers: file offsets 0x000-0x3FF, RVA 0x0000 (mapped as they are)

; Where this file's tables are, for the data directory: RVA, size.
%define EXPORT_TABLE    RVA_RDATA(export_directory), export_directory_end - export_directory
%define IMPORT_TABLE    0, 0                ; imports nothing
%define BASERELOC_TABLE RVA_RELOC(relocations), relocations_end - relocations
%define IAT_TABLE       0, 0

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL, \
            RVA_TEXT(DllEntry), \
            IMAGE_SUBSYSTEM_WINDOWS_GUI     ; not used for a DLL; 2 as linkers write it

; ===========================================================================
; .text: file offset 0x400, RVA 0x1000

text_start:

DllEntry:                                   ; (module, reason, reserved): called at load and unload
    mov eax, 1                              ; TRUE: nothing to set up, the load goes on
    ret 12

GetAnswer:                                  ; ordinal 5
    mov eax, 42                             ; B8 2A 00 00 00
    ret

AddNumbers:                                 ; ordinal 6: (a, b) -> a + b
    mov eax, [esp + 4]
    add eax, [esp + 8]
    mov [VA(last_sum)], eax                 ; A3 + absolute address in .bss
    FIXUP_SITE fixup_store_sum
    ret 8

GetLastSum:                                 ; ordinal 7, exported without a name
    mov eax, [VA(last_sum)]                 ; A1 + absolute address in .bss
    FIXUP_SITE fixup_load_sum
    ret

GetGreeting:                                ; ordinal 9
    mov eax, [VA(RVA_DATA(greeting_pointer))] ; A1 + absolute address in .data
    FIXUP_SITE fixup_load_greeting
    ret

text_end:
    PAD_TO RDATA_FILE

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

rdata_start:

%include "sample_exports.inc"

greeting:           db "Hello", 0           ; what GetGreeting points to

rdata_end:
    PAD_TO DATA_FILE

; ===========================================================================
; .data: file offset 0x800, RVA 0x3000

data_start:

greeting_pointer:
    dd VA(RVA_RDATA(greeting))              ; 0x10002xxx in the file; the loader adds the load delta
    FIXUP_SITE fixup_greeting_pointer

data_end:
    PAD_TO RELOC_FILE

; ===========================================================================
; .reloc: file offset 0xA00, RVA 0x5000, DataDirectory[5]

reloc_start:
relocations:

    RELOC_BLOCK TEXT_RVA, text_block_end    ; page 0x1000: the three addresses in the code
    HIGHLOW RVA_TEXT(fixup_store_sum), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_load_sum), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_load_greeting), TEXT_RVA
    dw IMAGE_REL_BASED_ABSOLUTE             ; padding: every block is a multiple of 4 bytes
text_block_end:

    RELOC_BLOCK DATA_RVA, data_block_end    ; page 0x3000: the pointer in .data
    HIGHLOW RVA_DATA(fixup_greeting_pointer), DATA_RVA
    dw IMAGE_REL_BASED_ABSOLUTE
data_block_end:

    END_OF_RELOCATIONS

; ===========================================================================
; .bss: RVA 0x4000, no bytes in the file (the loader gives zeros)

absolute BSS_RVA
bss_start:
last_sum:   resd 1                          ; written by AddNumbers, read by ordinal 7
bss_end:
