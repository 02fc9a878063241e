; sample.dll: a PE32 DLL laid out byte by byte, for reading in a hex editor
; beside the notes. Its export directory has Base 5, four names in ASCII
; order, one function with no name and one forwarded to KERNEL32; .data and
; .text hold absolute addresses that .reloc lists for the loader to fix.
;
; Build, in the folder of this file and its includes (as the zip unpacks):
;     nasm -f bin -o sample.dll sample_dll.asm
; from the project's root: nasm -f bin -I sample/ -o sample.dll sample/sample_dll.asm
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

    SECTION_TEXT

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

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

    SECTION_RDATA

%include "sample_dll_tables.inc"         ; .rdata, .data, .reloc and .bss
