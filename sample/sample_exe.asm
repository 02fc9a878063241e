; sample.exe: a PE32 console program laid out byte by byte, for reading in a
; hex editor beside the notes. It imports from KERNEL32.dll by name and from
; sample.dll by name, by ordinal and through a forwarded export, calls each
; import through its IAT slot (FF 15), checks every result and exits with 0
; only when all of them are right; otherwise with the number of the first
; check that failed:
;   1  GetAnswer() is 42
;   2  AddNumbers(2, 3) is 5
;   3  sample.dll's ordinal 7 (the sum AddNumbers kept) is 5
;   4  GetGreeting() points to "Hello" (compared with lstrcmpA)
;   5  StringLength (forwarded to KERNEL32.lstrlenA) of it is 5
;
; Build, in the folder of this file and its includes (as the zip unpacks):
;     nasm -f bin -o sample.exe sample_exe.asm
; from the project's root: nasm -f bin -I sample/ -o sample.exe sample/sample_exe.asm
; (every value below is fixed, so every build gives the same bytes).

%include "pe.inc"

IMAGE_BASE  equ 0x00400000      ; an executable's customary preferred base
%define SAMPLE_DLL_NAME "sample.dll"

bits 32

; ===========================================================================
; Headers: file offsets 0x000-0x3FF, RVA 0x0000 (mapped as they are)

; Where this file's tables are, for the data directory: RVA, size.
%define EXPORT_TABLE    0, 0                ; nothing exported
%define IMPORT_TABLE    RVA_RDATA(import_descriptors), import_descriptors_end - import_descriptors
%define BASERELOC_TABLE RVA_RELOC(relocations), relocations_end - relocations
%define IAT_TABLE       RVA_RDATA(iat), iat_end - iat ; both DLLs' slots, written by the loader

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE, \
            RVA_TEXT(start), \
            IMAGE_SUBSYSTEM_WINDOWS_CUI     ; console: no window is needed

; ===========================================================================
; .text: file offset 0x400, RVA 0x1000

    SECTION_TEXT

; Each call reads its target from an IAT slot: FF 15 and the slot's address.
start:
    call [VA(RVA_RDATA(iat_GetAnswer))]
    FIXUP_SITE fixup_call_GetAnswer
    cmp eax, 42
    jne .answer_wrong

    push dword [VA(RVA_DATA(second_addend))]
    FIXUP_SITE fixup_push_second_addend
    push dword [VA(RVA_DATA(first_addend))]
    FIXUP_SITE fixup_push_first_addend
    call [VA(RVA_RDATA(iat_AddNumbers))]
    FIXUP_SITE fixup_call_AddNumbers
    cmp eax, 5
    jne .sum_wrong

    call [VA(RVA_RDATA(iat_ordinal_7))]
    FIXUP_SITE fixup_call_ordinal_7
    cmp eax, 5
    jne .kept_sum_wrong

    call [VA(RVA_RDATA(iat_GetGreeting))]
    FIXUP_SITE fixup_call_GetGreeting
    mov [VA(greeting)], eax
    FIXUP_SITE fixup_store_greeting
    push VA(RVA_RDATA(expected_greeting))
    FIXUP_SITE fixup_push_expected_greeting
    push eax
    call [VA(RVA_RDATA(iat_lstrcmpA))]
    FIXUP_SITE fixup_call_lstrcmpA
    test eax, eax
    jnz .greeting_wrong

    push dword [VA(greeting)]
    FIXUP_SITE fixup_push_greeting
    call [VA(RVA_RDATA(iat_StringLength))]
    FIXUP_SITE fixup_call_StringLength
    cmp eax, 5
    jne .length_wrong

    push byte 0                             ; every check passed
    jmp short .exit
.answer_wrong:
    push byte 1
    jmp short .exit
.sum_wrong:
    push byte 2
    jmp short .exit
.kept_sum_wrong:
    push byte 3
    jmp short .exit
.greeting_wrong:
    push byte 4
    jmp short .exit
.length_wrong:
    push byte 5
.exit:
    call [VA(RVA_RDATA(iat_ExitProcess))]   ; exit code already pushed; does not return
    FIXUP_SITE fixup_call_ExitProcess

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

    SECTION_RDATA

%include "sample_imports.inc"

expected_greeting:  db "Hello", 0

; ===========================================================================
; .data: file offset 0x800, RVA 0x3000

    SECTION_DATA

first_addend:   dd 2
second_addend:  dd 3

; ===========================================================================
; .reloc: file offset 0xA00, RVA 0x5000, DataDirectory[5]

    SECTION_RELOC

    RELOC_BLOCK TEXT_RVA, text_block_end    ; page 0x1000: every address in the code
    HIGHLOW RVA_TEXT(fixup_call_GetAnswer), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_push_second_addend), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_push_first_addend), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_call_AddNumbers), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_call_ordinal_7), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_call_GetGreeting), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_store_greeting), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_push_expected_greeting), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_call_lstrcmpA), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_push_greeting), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_call_StringLength), TEXT_RVA
    HIGHLOW RVA_TEXT(fixup_call_ExitProcess), TEXT_RVA
text_block_end:

    END_OF_RELOCATIONS

; ===========================================================================
; .bss: RVA 0x4000, no bytes in the file (the loader gives zeros)

    SECTION_BSS
greeting:   resd 1                          ; the address GetGreeting returned
bss_end:
