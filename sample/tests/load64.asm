; load64.exe: loads sample64.dll twice, for the relocation test, and writes
; what it sees to standard output: the module's base (8 bytes) and its image
; in memory (SizeOfImage bytes), once at the free preferred base and once
; with that base reserved beforehand, so that the loader must move it.
; Exit code 0, or the number of the step that failed:
;   1  the first LoadLibraryA
;   2  reserving the base it was loaded at
;   3  the second LoadLibraryA
;   4  the second load was not moved
;   5  GetGreeting of the moved DLL points outside it
;   6  writing to standard output
; The test compares each 8-byte address that the DLL's DIR64 relocations
; list: in the moved image it must be its value in the file + base - ImageBase.
;
; Laid out as the sample files are (pe.inc), a test tool for x64 without an
; x64 compiler.

%define PE32PLUS
%include "pe.inc"

IMAGE_BASE  equ 0x0000000140000000

MEM_RESERVE         equ 0x2000
MEM_RELEASE         equ 0x8000
PAGE_NOACCESS       equ 1
STD_OUTPUT_HANDLE   equ -11

bits 64
default rel

%define EXPORT_TABLE    0, 0
%define IMPORT_TABLE    RVA_RDATA(import_descriptors), import_descriptors_end - import_descriptors
%define BASERELOC_TABLE RVA_RELOC(relocations), relocations_end - relocations
%define IAT_TABLE       RVA_RDATA(iat), iat_end - iat
%define EXCEPTION_TABLE RVA_RDATA(runtime_functions), runtime_functions_end - runtime_functions

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE, RVA_TEXT(start), IMAGE_SUBSYSTEM_WINDOWS_CUI

    SECTION_TEXT

%define IMPORT(name) [IN_TEXT(RVA_RDATA(iat_ %+ name))]
%define DATA(label)  [IN_TEXT(RVA_DATA(label))]
%define BSS(label)   [IN_TEXT(label)]

start:
    sub rsp, 56                             ; shadow space, a fifth argument, alignment
start_prologue_end:
    mov ecx, STD_OUTPUT_HANDLE
    call IMPORT(GetStdHandle)
    mov BSS(output), rax

    mov rcx, DATA(dll_name_pointer)
    call IMPORT(LoadLibraryA)
    mov ecx, 1
    test rax, rax
    jz .exit
    mov BSS(module), rax
    call dump_module
    mov rcx, BSS(module)
    call IMPORT(FreeLibrary)

    mov rcx, BSS(module)                    ; the base it had: its preferred one
    mov edx, SIZE_OF_IMAGE
    mov r8d, MEM_RESERVE
    mov r9d, PAGE_NOACCESS
    call IMPORT(VirtualAlloc)
    mov ecx, 2
    cmp rax, BSS(module)
    jne .exit
    mov BSS(taken), rax

    mov rcx, DATA(dll_name_pointer)
    call IMPORT(LoadLibraryA)
    mov ecx, 3
    test rax, rax
    jz .exit
    mov ecx, 4
    cmp rax, BSS(taken)
    je .exit
    mov BSS(module), rax
    call dump_module

    mov rcx, BSS(module)
    lea rdx, [IN_TEXT(RVA_RDATA(name_GetGreeting))]
    call IMPORT(GetProcAddress)
    call rax
    mov ecx, 5
    mov rdx, BSS(module)
    cmp rax, rdx
    jb .exit
    add rdx, SIZE_OF_IMAGE
    cmp rax, rdx
    jae .exit
    xor ecx, ecx
.exit:
    call IMPORT(ExitProcess)

; Writes the base, then the image; exits with 6 if a write fails.
dump_module:
    sub rsp, 56
dump_prologue_end:
    lea rdx, BSS(module)
    mov r8d, 8
    call write_out
    mov rdx, BSS(module)
    mov r8d, SIZE_OF_IMAGE
    call write_out
    add rsp, 56
    ret
dump_end:

write_out:                                  ; rdx bytes, r8d count
    sub rsp, 56
write_prologue_end:
    mov rcx, BSS(output)
    lea r9, BSS(written)
    mov qword [rsp + 32], 0
    call IMPORT(WriteFile)
    test eax, eax
    jz .failed
    add rsp, 56
    ret
.failed:
    mov ecx, 6
    call IMPORT(ExitProcess)
write_end:
start_end equ dump_module

    SECTION_RDATA

iat:
iat_kernel32:
iat_ExitProcess:    dq RVA_RDATA(hint_ExitProcess)
iat_FreeLibrary:    dq RVA_RDATA(hint_FreeLibrary)
iat_GetProcAddress: dq RVA_RDATA(hint_GetProcAddress)
iat_GetStdHandle:   dq RVA_RDATA(hint_GetStdHandle)
iat_LoadLibraryA:   dq RVA_RDATA(hint_LoadLibraryA)
iat_VirtualAlloc:   dq RVA_RDATA(hint_VirtualAlloc)
iat_WriteFile:      dq RVA_RDATA(hint_WriteFile)
                    dq 0
iat_end:

import_descriptors:
    IMPORT_DESCRIPTOR int_kernel32, 0, name_kernel32, iat_kernel32
    times 5 dd 0
import_descriptors_end:
    align 8, db 0

int_kernel32:
    dq RVA_RDATA(hint_ExitProcess)
    dq RVA_RDATA(hint_FreeLibrary)
    dq RVA_RDATA(hint_GetProcAddress)
    dq RVA_RDATA(hint_GetStdHandle)
    dq RVA_RDATA(hint_LoadLibraryA)
    dq RVA_RDATA(hint_VirtualAlloc)
    dq RVA_RDATA(hint_WriteFile)
    dq 0

hint_ExitProcess:       db 0, 0, "ExitProcess", 0
hint_FreeLibrary:       db 0, 0, "FreeLibrary", 0
hint_GetProcAddress:    db 0, 0, "GetProcAddress", 0
hint_GetStdHandle:      db 0, 0, "GetStdHandle", 0
hint_LoadLibraryA:      db 0, 0, "LoadLibraryA", 0
hint_VirtualAlloc:      db 0, 0, "VirtualAlloc", 0
hint_WriteFile:         db 0, 0, "WriteFile", 0
name_kernel32:          db "KERNEL32.dll", 0
dll_name:               db "sample64.dll", 0
name_GetGreeting:       db "GetGreeting", 0

    align 4, db 0
runtime_functions:                          ; the three functions with a frame, by address
    dd RVA_TEXT(start), RVA_TEXT(start_end), RVA_RDATA(unwind_56)
    dd RVA_TEXT(dump_module), RVA_TEXT(dump_end), RVA_RDATA(unwind_56)
    dd RVA_TEXT(write_out), RVA_TEXT(write_end), RVA_RDATA(unwind_56)
runtime_functions_end:
unwind_56:                                  ; sub rsp, 56 (4 bytes), then nothing else
    db 1, start_prologue_end - start, 1, 0, start_prologue_end - start, UWOP_ALLOC_SMALL | ((56 - 8) / 8) << 4, 0, 0
; One unwind record serves the three functions: their prologues must match.
%if (dump_prologue_end - dump_module) != (start_prologue_end - start) || (write_prologue_end - write_out) != (start_prologue_end - start)
    %error "a prologue differs from the one unwind_56 describes"
%endif

    SECTION_DATA
dll_name_pointer:   dq VA(RVA_RDATA(dll_name))
    FIXUP_SITE fixup_dll_name_pointer
    SECTION_RELOC
    RELOC_BLOCK DATA_RVA, data_block_end
    DIR64 RVA_DATA(fixup_dll_name_pointer), DATA_RVA
    dw IMAGE_REL_BASED_ABSOLUTE
data_block_end:
    END_OF_RELOCATIONS

    SECTION_BSS
output:     resq 1
module:     resq 1
taken:      resq 1
written:    resq 1
bss_end:
