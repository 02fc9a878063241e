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
; Build: nasm -f bin -I sample/ -o sample.exe sample/sample_exe.asm
; (every value below is fixed, so every build gives the same bytes).

%include "pe.inc"

IMAGE_BASE  equ 0x00400000      ; an executable's customary preferred base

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

text_start:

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

text_end:
    PAD_TO RDATA_FILE

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

rdata_start:

; Import address tables, DataDirectory[12]. In the file each slot holds the
; same as the INT; the loader overwrites it with the function's address.
iat:
iat_kernel32:
iat_ExitProcess:    dd RVA_RDATA(hint_name_ExitProcess)
iat_lstrcmpA:       dd RVA_RDATA(hint_name_lstrcmpA)
                    dd 0
iat_sample:
iat_GetAnswer:      dd RVA_RDATA(hint_name_GetAnswer)
iat_AddNumbers:     dd RVA_RDATA(hint_name_AddNumbers)
iat_ordinal_7:      dd IMAGE_ORDINAL_FLAG32 | 7
iat_GetGreeting:    dd RVA_RDATA(hint_name_GetGreeting)
iat_StringLength:   dd RVA_RDATA(hint_name_StringLength)
                    dd 0
iat_end:

; Import descriptors, DataDirectory[1]: one per DLL, then one of zeros.
; Only OriginalFirstThunk, Name and FirstThunk are RVAs.
import_descriptors:
    ; KERNEL32.dll
    dd RVA_RDATA(int_kernel32)              ; +00 OriginalFirstThunk (INT)
    dd 0                                    ; +04 TimeDateStamp: not bound
    dd 0                                    ; +08 ForwarderChain: none
    dd RVA_RDATA(name_kernel32)             ; +0C Name
    dd RVA_RDATA(iat_kernel32)              ; +10 FirstThunk (IAT)
    ; sample.dll
    dd RVA_RDATA(int_sample)
    dd 0
    dd 0
    dd RVA_RDATA(name_sample)
    dd RVA_RDATA(iat_sample)
    ; end of the array
    times 5 dd 0
import_descriptors_end:

; Import name tables: what to import; the loader leaves them as they are.
int_kernel32:
    dd RVA_RDATA(hint_name_ExitProcess)     ; by name
    dd RVA_RDATA(hint_name_lstrcmpA)        ; by name
    dd 0
int_sample:
    dd RVA_RDATA(hint_name_GetAnswer)       ; by name
    dd RVA_RDATA(hint_name_AddNumbers)      ; by name
    dd IMAGE_ORDINAL_FLAG32 | 7             ; by ordinal: 0x80000007
    dd RVA_RDATA(hint_name_GetGreeting)     ; by name
    dd RVA_RDATA(hint_name_StringLength)    ; by name; sample.dll forwards it to KERNEL32.lstrlenA
    dd 0

; IMAGE_IMPORT_BY_NAME entries: a Hint (an index into the DLL's name
; pointer table, tried first), the name, NUL, and a pad byte to keep the next
; entry at an even address. sample.dll's hints are its true indexes;
; KERNEL32's are 0: no import library told us its table, and the loader
; falls back on searching by name.
hint_name_ExitProcess:  dw 0
                        db "ExitProcess", 0
                        align 2, db 0
hint_name_lstrcmpA:     dw 0
                        db "lstrcmpA", 0
                        align 2, db 0
hint_name_GetAnswer:    dw 1
                        db "GetAnswer", 0
                        align 2, db 0
hint_name_AddNumbers:   dw 0
                        db "AddNumbers", 0
                        align 2, db 0
hint_name_GetGreeting:  dw 2
                        db "GetGreeting", 0
                        align 2, db 0
hint_name_StringLength: dw 3
                        db "StringLength", 0
                        align 2, db 0

name_kernel32:      db "KERNEL32.dll", 0
name_sample:        db "sample.dll", 0

expected_greeting:  db "Hello", 0

rdata_end:
    PAD_TO DATA_FILE

; ===========================================================================
; .data: file offset 0x800, RVA 0x3000

data_start:

first_addend:   dd 2
second_addend:  dd 3

data_end:
    PAD_TO RELOC_FILE

; ===========================================================================
; .reloc: file offset 0xA00, RVA 0x5000, DataDirectory[5]

reloc_start:
relocations:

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

absolute BSS_RVA
bss_start:
greeting:   resd 1                          ; the address GetGreeting returned
bss_end:
