; sample64.dll: sample.dll as PE32+ for x64, laid out the same way, with the
; same tables after its code (sample_dll_tables.inc). Its absolute addresses are 8 bytes
; and .reloc fixes them with DIR64 entries. Every function is a leaf that
; leaves rsp alone, so none needs an entry in the exception directory.
;
; Build, in the folder of this file and its includes (as the zip unpacks):
;     nasm -f bin -o sample64.dll sample64_dll.asm
; from the project's root: nasm -f bin -I sample/ -o sample64.dll sample/sample64_dll.asm
;
; Exports (x64 calling convention: arguments in rcx, rdx; result in rax):
;   ordinal 5  GetAnswer()        returns 42
;   ordinal 6  AddNumbers(a, b)   returns a + b, and keeps it
;   ordinal 7  (no name)          returns the value AddNumbers kept last
;   ordinal 8  StringLength(s)    forwarded: KERNEL32.lstrlenA
;   ordinal 9  GetGreeting()      returns the address of "Hello"

%define PE32PLUS
%include "pe.inc"

IMAGE_BASE  equ 0x0000000180000000  ; an x64 DLL's customary preferred base
%define SAMPLE_DLL_NAME "sample64.dll"

bits 64

; ===========================================================================
; Headers: file offsets 0x000-0x3FF, RVA 0x0000 (mapped as they are)

%define EXPORT_TABLE    RVA_RDATA(export_directory), export_directory_end - export_directory
%define IMPORT_TABLE    0, 0
%define BASERELOC_TABLE RVA_RELOC(relocations), relocations_end - relocations
%define IAT_TABLE       0, 0

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE | IMAGE_FILE_DLL, \
            RVA_TEXT(DllEntry), \
            IMAGE_SUBSYSTEM_WINDOWS_GUI

; ===========================================================================
; .text: file offset 0x400, RVA 0x1000

    SECTION_TEXT

DllEntry:                                   ; (module, reason, reserved): called at load and unload
    mov eax, 1                              ; TRUE: nothing to set up, the load goes on
    ret                                     ; x64 has one convention: the caller removes nothing either way

GetAnswer:                                  ; ordinal 5
    mov eax, 42                             ; B8 2A 00 00 00
    ret

AddNumbers:                                 ; ordinal 6: (a, b) -> a + b
    lea eax, [rcx + rdx]
    mov [abs qword VA(last_sum)], eax       ; A3 + 8-byte address in .bss
    FIXUP_SITE fixup_store_sum
    ret

GetLastSum:                                 ; ordinal 7, exported without a name
    mov eax, [abs qword VA(last_sum)]       ; A1 + 8-byte address in .bss
    FIXUP_SITE fixup_load_sum
    ret

GetGreeting:                                ; ordinal 9
    mov rax, [abs qword VA(RVA_DATA(greeting_pointer))] ; 48 A1 + 8-byte address in .data
    FIXUP_SITE fixup_load_greeting
    ret

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

    SECTION_RDATA

%include "sample_dll_tables.inc"         ; .rdata, .data, .reloc and .bss
