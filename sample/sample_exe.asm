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

    DOS_HEADER_AND_STUB

nt_headers:                                 ; file offset 0x80
    dd IMAGE_NT_SIGNATURE                   ; Signature "PE\0\0"

file_header:                                ; IMAGE_FILE_HEADER, 0x84
    dw IMAGE_FILE_MACHINE_I386              ; +00 Machine
    dw NUMBER_OF_SECTIONS                   ; +02 NumberOfSections
    dd 0                                    ; +04 TimeDateStamp: no build time, the same bytes every build
    dd 0                                    ; +08 PointerToSymbolTable: no COFF symbols
    dd 0                                    ; +0C NumberOfSymbols
    dw optional_header_end - optional_header ; +10 SizeOfOptionalHeader (0xE0)
    dw IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE ; +12 Characteristics (0x0102)

optional_header:                            ; IMAGE_OPTIONAL_HEADER32, 0x98
    dw IMAGE_NT_OPTIONAL_HDR32_MAGIC        ; +00 Magic: PE32
    db 0, 0                                 ; +02 Major/MinorLinkerVersion: no linker made this file
    dd SIZE_OF_CODE                         ; +04 SizeOfCode: .text in the file
    dd SIZE_OF_INITIALIZED_DATA             ; +08 SizeOfInitializedData: .rdata, .data, .reloc in the file
    dd SIZE_OF_UNINITIALIZED_DATA           ; +0C SizeOfUninitializedData: .bss, rounded up to a file block
    dd RVA_TEXT(start)                      ; +10 AddressOfEntryPoint
    dd TEXT_RVA                             ; +14 BaseOfCode
    dd RDATA_RVA                            ; +18 BaseOfData
    dd IMAGE_BASE                           ; +1C ImageBase
    dd SECTION_ALIGNMENT                    ; +20 SectionAlignment
    dd FILE_ALIGNMENT                       ; +24 FileAlignment
    dw 4, 0                                 ; +28 Major/MinorOperatingSystemVersion
    dw 0, 0                                 ; +2C Major/MinorImageVersion
    dw 4, 0                                 ; +30 Major/MinorSubsystemVersion
    dd 0                                    ; +34 Win32VersionValue
    dd SIZE_OF_IMAGE                        ; +38 SizeOfImage: up to the end of .reloc's page
    dd SIZE_OF_HEADERS                      ; +3C SizeOfHeaders
    dd 0                                    ; +40 CheckSum: not computed; only drivers and system DLLs need it
    dw IMAGE_SUBSYSTEM_WINDOWS_CUI          ; +44 Subsystem: console, so no window is needed
    dw IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT ; +46 (0x0140)
    dd 0x100000                             ; +48 SizeOfStackReserve
    dd 0x1000                               ; +4C SizeOfStackCommit
    dd 0x100000                             ; +50 SizeOfHeapReserve
    dd 0x1000                               ; +54 SizeOfHeapCommit
    dd 0                                    ; +58 LoaderFlags
    dd IMAGE_NUMBEROF_DIRECTORY_ENTRIES     ; +5C NumberOfRvaAndSizes

data_directories:                           ; +60, 0xF8: 16 x (VirtualAddress, Size)
    dd 0, 0                                 ; [0] export: nothing exported
    dd RVA_RDATA(import_descriptors), import_descriptors_end - import_descriptors ; [1] import
    dd 0, 0                                 ; [2] resource
    dd 0, 0                                 ; [3] exception
    dd 0, 0                                 ; [4] security
    dd RVA_RELOC(relocations), relocations_end - relocations ; [5] base relocations
    dd 0, 0                                 ; [6] debug
    dd 0, 0                                 ; [7] architecture
    dd 0, 0                                 ; [8] global pointer
    dd 0, 0                                 ; [9] TLS
    dd 0, 0                                 ; [10] load configuration
    dd 0, 0                                 ; [11] bound import
    dd RVA_RDATA(iat), iat_end - iat        ; [12] IAT: both DLLs' slots, written by the loader
    dd 0, 0                                 ; [13] delay import
    dd 0, 0                                 ; [14] COM descriptor
    dd 0, 0                                 ; [15] reserved
optional_header_end:

    SECTION_TABLE                           ; 0x178-0x23F

    PAD_TO SIZE_OF_HEADERS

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

relocations_end:
reloc_end:
    PAD_TO RELOC_FILE + FILE_ALIGNED(reloc_end - reloc_start)

; ===========================================================================
; .bss: RVA 0x4000, no bytes in the file (the loader gives zeros)

absolute BSS_RVA
bss_start:
greeting:   resd 1                          ; the address GetGreeting returned
bss_end:
