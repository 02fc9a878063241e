; sample64.exe: sample.exe as PE32+ for x64, laid out the same way by the
; same macros (pe.inc, sample_imports.inc). It imports the same functions
; from KERNEL32.dll and sample64.dll, calls each through its IAT slot, checks
; every result and exits with 0 only when all are right; otherwise with the
; number of the first check that failed:
;   1  GetAnswer() is 42
;   2  AddNumbers(2, 3) is 5
;   3  sample64.dll's ordinal 7 (the sum AddNumbers kept) is 5
;   4  GetGreeting() points to "Hello" (compared with lstrcmpA)
;   5  StringLength (forwarded to KERNEL32.lstrlenA) of it is 5
;
; What x64 changes in the code: arguments in rcx, rdx, r8, r9; the caller
; leaves 32 bytes of shadow space above the return address and calls with
; rsp a multiple of 16; IAT slots are reached RIP-relative (FF 15 and a
; 32-bit distance, nothing to relocate); an absolute address is 8 bytes,
; fixed by a DIR64 relocation. `start` calls others, so it has an entry in
; the exception directory and UNWIND_INFO describing its prologue.
;
; Build, in the folder of this file and its includes (as the zip unpacks):
;     nasm -f bin -o sample64.exe sample64_exe.asm
; from the project's root: nasm -f bin -I sample/ -o sample64.exe sample/sample64_exe.asm

%define PE32PLUS
%include "pe.inc"

IMAGE_BASE  equ 0x0000000140000000  ; an x64 executable's customary preferred base, above 4 GiB
%define SAMPLE_DLL_NAME "sample64.dll"

bits 64
default rel                         ; [label] is RIP-relative unless written [abs qword ...]

; ===========================================================================
; Headers: file offsets 0x000-0x3FF, RVA 0x0000 (mapped as they are)

%define EXPORT_TABLE    0, 0
%define IMPORT_TABLE    RVA_RDATA(import_descriptors), import_descriptors_end - import_descriptors
%define EXCEPTION_TABLE RVA_RDATA(runtime_functions), runtime_functions_end - runtime_functions
%define BASERELOC_TABLE RVA_RELOC(relocations), relocations_end - relocations
%define IAT_TABLE       RVA_RDATA(iat), iat_end - iat

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE, \
            RVA_TEXT(start), \
            IMAGE_SUBSYSTEM_WINDOWS_CUI

; ===========================================================================
; .text: file offset 0x400, RVA 0x1000

    SECTION_TEXT

; Entered with rsp 8 past a multiple of 16 (the return address): 40 more
; bytes give the 32 of shadow space and the alignment for every call.
start:
    sub rsp, 40                             ; 48 83 EC 28: the whole prologue
start_prologue_end:
    call [IN_TEXT(RVA_RDATA(iat_GetAnswer))]
    cmp eax, 42
    jne .answer_wrong

    mov ecx, [IN_TEXT(RVA_DATA(first_addend))]
    mov edx, [IN_TEXT(RVA_DATA(second_addend))]
    call [IN_TEXT(RVA_RDATA(iat_AddNumbers))]
    cmp eax, 5
    jne .sum_wrong

    call [IN_TEXT(RVA_RDATA(iat_ordinal_7))]
    cmp eax, 5
    jne .kept_sum_wrong

    call [IN_TEXT(RVA_RDATA(iat_GetGreeting))]
    mov [abs qword VA(greeting)], rax           ; 48 A3 + 8-byte address in .bss
    FIXUP_SITE fixup_store_greeting
    mov rcx, rax
    mov rdx, VA(RVA_RDATA(expected_greeting)) ; 48 BA + 8-byte address
    FIXUP_SITE fixup_expected_greeting
    call [IN_TEXT(RVA_RDATA(iat_lstrcmpA))]
    test eax, eax
    jnz .greeting_wrong

    mov rax, [abs qword VA(greeting)]           ; 48 A1 + 8-byte address
    FIXUP_SITE fixup_load_greeting
    mov rcx, rax
    call [IN_TEXT(RVA_RDATA(iat_StringLength))]
    cmp eax, 5
    jne .length_wrong

    xor ecx, ecx                            ; every check passed
    jmp short .exit
.answer_wrong:
    mov ecx, 1
    jmp short .exit
.sum_wrong:
    mov ecx, 2
    jmp short .exit
.kept_sum_wrong:
    mov ecx, 3
    jmp short .exit
.greeting_wrong:
    mov ecx, 4
    jmp short .exit
.length_wrong:
    mov ecx, 5
.exit:
    call [IN_TEXT(RVA_RDATA(iat_ExitProcess))]                  ; exit code in ecx; does not return
start_end:

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

    SECTION_RDATA

%include "sample_imports.inc"

expected_greeting:  db "Hello", 0

; Exception directory, DataDirectory[3]: one RUNTIME_FUNCTION per function
; that calls others (a leaf function that leaves rsp alone needs none),
; sorted by address. The unwinder finds the frame's return address from it.
    align 4, db 0
runtime_functions:
    STRUCT runtime_function_start
    FIELD 0x0, dd RVA_TEXT(start)           ; BeginAddress
    FIELD 0x4, dd RVA_TEXT(start_end)       ; EndAddress
    FIELD 0x8, dd RVA_RDATA(unwind_start)   ; UnwindData (UNWIND_INFO)
    END_STRUCT 12
runtime_functions_end:

; UNWIND_INFO of start: version 1, no handler, a 4-byte prologue with one
; code: at its end rsp was lowered by 40 (UWOP_ALLOC_SMALL, (40 - 8) / 8 = 4).
    STRUCT unwind_start
    FIELD 0x0, db 1                         ; Version 1, Flags 0
    FIELD 0x1, db start_prologue_end - start   ; SizeOfProlog
    FIELD 0x2, db 1                         ; CountOfCodes
    FIELD 0x3, db 0                         ; FrameRegister 0: rsp is the frame
    FIELD 0x4, db start_prologue_end - start, UWOP_ALLOC_SMALL | ((40 - 8) / 8) << 4 ; UnwindCode[0]: offset, op and info
    FIELD 0x6, dw 0                         ; the code array is padded to an even count
    END_STRUCT 8

; ===========================================================================
; .data: file offset 0x800, RVA 0x3000

    SECTION_DATA

first_addend:   dd 2
second_addend:  dd 3

; ===========================================================================
; .reloc: file offset 0xA00, RVA 0x5000, DataDirectory[5]

    SECTION_RELOC

    RELOC_BLOCK TEXT_RVA, text_block_end    ; page 0x1000: the three 8-byte addresses in the code
    DIR64 RVA_TEXT(fixup_store_greeting), TEXT_RVA
    DIR64 RVA_TEXT(fixup_expected_greeting), TEXT_RVA
    DIR64 RVA_TEXT(fixup_load_greeting), TEXT_RVA
    dw IMAGE_REL_BASED_ABSOLUTE             ; padding: every block is a multiple of 4 bytes
text_block_end:

    END_OF_RELOCATIONS

; ===========================================================================
; .bss: RVA 0x4000, no bytes in the file (the loader gives zeros)

    SECTION_BSS
greeting:   resq 1                          ; the address GetGreeting returned
bss_end:
