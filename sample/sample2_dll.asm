; sample2.dll: the DLL that sample2.exe imports bound. Its file header has a
; time stamp (the one sample2.exe's bound import table names) and it exports
; one function, at the RVA sample2.exe's IAT was bound to.
;
; Build, in the folder of this file and its includes (as the zip unpacks):
;     nasm -f bin -o sample2.dll sample2_dll.asm
; from the project's root: nasm -f bin -I sample/ -o sample2.dll sample/sample2_dll.asm
;
; Exports (stdcall):
;   ordinal 1  BoundValue()   returns 100

%include "pe.inc"
%include "sample2.inc"

IMAGE_BASE  equ SAMPLE2_DLL_IMAGE_BASE

bits 32

%define TIME_DATE_STAMP SAMPLE2_DLL_TIME_DATE_STAMP ; what a bound import compares
%define EXPORT_TABLE    RVA_RDATA(export_directory), export_directory_end - export_directory
%define IMPORT_TABLE    0, 0
%define BASERELOC_TABLE RVA_RELOC(relocations), relocations_end - relocations
%define IAT_TABLE       0, 0

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL, \
            RVA_TEXT(DllEntry), \
            IMAGE_SUBSYSTEM_WINDOWS_GUI

; ===========================================================================
; .text: file offset 0x400, RVA 0x1000

    SECTION_TEXT

DllEntry:
    mov eax, 1                              ; TRUE
    ret 12

BoundValue:                                 ; ordinal 1: the value its .data pointer points to
%if RVA_TEXT(BoundValue) != SAMPLE2_BOUND_VALUE_RVA
    %error BoundValue is not where sample2.exe's IAT was bound to
%endif
    mov eax, [VA(RVA_DATA(value_pointer))]  ; A1 + absolute address in .data
    FIXUP_SITE fixup_load_pointer
    inc dword [VA(calls)]                   ; FF 05 + absolute address in .bss
    FIXUP_SITE fixup_count_call
    mov eax, [eax]
    ret

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

    SECTION_RDATA

    STRUCT export_directory                 ; IMAGE_EXPORT_DIRECTORY, DataDirectory[0]
    FIELD 0x00, dd 0                        ; Characteristics
    FIELD 0x04, dd SAMPLE2_DLL_TIME_DATE_STAMP ; TimeDateStamp
    FIELD 0x08, dw 0, 0                     ; Major/MinorVersion
    FIELD 0x0C, dd RVA_RDATA(dll_name)      ; Name
    FIELD 0x10, dd 1                        ; Base
    FIELD 0x14, dd (export_functions_end - export_functions) / 4 ; NumberOfFunctions (1)
    FIELD 0x18, dd (export_names_end - export_names) / 4 ; NumberOfNames (1)
    FIELD 0x1C, dd RVA_RDATA(export_functions) ; AddressOfFunctions
    FIELD 0x20, dd RVA_RDATA(export_names)  ; AddressOfNames
    FIELD 0x24, dd RVA_RDATA(export_name_ordinals) ; AddressOfNameOrdinals
    END_STRUCT 40
export_functions:       dd RVA_TEXT(BoundValue)
export_functions_end:
export_names:           dd RVA_RDATA(name_BoundValue)
export_names_end:
export_name_ordinals:   dw 0
dll_name:               db "sample2.dll", 0
name_BoundValue:        db "BoundValue", 0
export_directory_end:

    align 4, db 0
value:                  dd SAMPLE2_BOUND_VALUE

; ===========================================================================
; .data: file offset 0x800, RVA 0x3000

    SECTION_DATA

value_pointer:
    dd VA(RVA_RDATA(value))
    FIXUP_SITE fixup_value_pointer

; ===========================================================================
; .reloc: file offset 0xA00, RVA 0x5000, DataDirectory[5]

    SECTION_RELOC

    RELOC_BLOCK TEXT_RVA, text_block_end
    HIGHLOW RVA_TEXT(fixup_load_pointer), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_count_call), TEXT_RVA
text_block_end:

    RELOC_BLOCK DATA_RVA, data_block_end
    HIGHLOW RVA_DATA(fixup_value_pointer), DATA_RVA
    dw IMAGE_REL_BASED_ABSOLUTE
data_block_end:

    END_OF_RELOCATIONS

; ===========================================================================
; .bss: RVA 0x4000

    SECTION_BSS
calls:      resd 1                          ; how often BoundValue was called
bss_end:
