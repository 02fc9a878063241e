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
EXPORT_BASE equ 5               ; ordinal of the first function in the address table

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
    dw IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL ; +12 Characteristics (0x2102)

optional_header:                            ; IMAGE_OPTIONAL_HEADER32, 0x98
    dw IMAGE_NT_OPTIONAL_HDR32_MAGIC        ; +00 Magic: PE32
    db 0, 0                                 ; +02 Major/MinorLinkerVersion: no linker made this file
    dd SIZE_OF_CODE                         ; +04 SizeOfCode: .text in the file
    dd SIZE_OF_INITIALIZED_DATA             ; +08 SizeOfInitializedData: .rdata, .data, .reloc in the file
    dd SIZE_OF_UNINITIALIZED_DATA           ; +0C SizeOfUninitializedData: .bss, rounded up to a file block
    dd RVA_TEXT(DllEntry)                   ; +10 AddressOfEntryPoint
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
    dw IMAGE_SUBSYSTEM_WINDOWS_GUI          ; +44 Subsystem: not used for a DLL; 2 as linkers write
    dw IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT ; +46 (0x0140)
    dd 0x100000                             ; +48 SizeOfStackReserve (a DLL's are not used)
    dd 0x1000                               ; +4C SizeOfStackCommit
    dd 0x100000                             ; +50 SizeOfHeapReserve
    dd 0x1000                               ; +54 SizeOfHeapCommit
    dd 0                                    ; +58 LoaderFlags
    dd IMAGE_NUMBEROF_DIRECTORY_ENTRIES     ; +5C NumberOfRvaAndSizes

data_directories:                           ; +60, 0xF8: 16 x (VirtualAddress, Size)
    dd RVA_RDATA(export_directory), export_directory_end - export_directory ; [0] export
    dd 0, 0                                 ; [1] import: this DLL imports nothing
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
    dd 0, 0                                 ; [12] IAT
    dd 0, 0                                 ; [13] delay import
    dd 0, 0                                 ; [14] COM descriptor
    dd 0, 0                                 ; [15] reserved
optional_header_end:

    SECTION_TABLE                           ; 0x178-0x23F

    PAD_TO SIZE_OF_HEADERS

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

export_directory:                           ; IMAGE_EXPORT_DIRECTORY, DataDirectory[0]
    dd 0                                    ; +00 Characteristics
    dd 0                                    ; +04 TimeDateStamp: no build time
    dw 0, 0                                 ; +08 Major/MinorVersion
    dd RVA_RDATA(dll_name)                  ; +0C Name
    dd EXPORT_BASE                          ; +10 Base
    dd (export_functions_end - export_functions) / 4 ; +14 NumberOfFunctions (5)
    dd (export_names_end - export_names) / 4 ; +18 NumberOfNames (4)
    dd RVA_RDATA(export_functions)          ; +1C AddressOfFunctions
    dd RVA_RDATA(export_names)              ; +20 AddressOfNames
    dd RVA_RDATA(export_name_ordinals)      ; +24 AddressOfNameOrdinals

; Export address table: index i is ordinal i + Base.
export_functions:
    dd RVA_TEXT(GetAnswer)                  ; [0] ordinal 5
    dd RVA_TEXT(AddNumbers)                 ; [1] ordinal 6
    dd RVA_TEXT(GetLastSum)                 ; [2] ordinal 7, no name points here
    dd RVA_RDATA(forwarder_lstrlenA)        ; [3] ordinal 8: inside the export directory's range, so a forwarder
    dd RVA_TEXT(GetGreeting)                ; [4] ordinal 9
export_functions_end:

; Name pointer table, sorted by ASCII so the loader can search it by halves.
export_names:
    dd RVA_RDATA(name_AddNumbers)           ; [0]
    dd RVA_RDATA(name_GetAnswer)            ; [1]
    dd RVA_RDATA(name_GetGreeting)          ; [2]
    dd RVA_RDATA(name_StringLength)         ; [3]
export_names_end:

; Name ordinal table, parallel to the names: the index into the address
; table (not biased by Base).
export_name_ordinals:
    dw 1                                    ; AddNumbers   -> [1], ordinal 6
    dw 0                                    ; GetAnswer    -> [0], ordinal 5
    dw 4                                    ; GetGreeting  -> [4], ordinal 9
    dw 3                                    ; StringLength -> [3], ordinal 8

dll_name:           db "sample.dll", 0
name_AddNumbers:    db "AddNumbers", 0
name_GetAnswer:     db "GetAnswer", 0
name_GetGreeting:   db "GetGreeting", 0
name_StringLength:  db "StringLength", 0
forwarder_lstrlenA: db "KERNEL32.lstrlenA", 0
export_directory_end:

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

relocations_end:
reloc_end:
    PAD_TO RELOC_FILE + FILE_ALIGNED(reloc_end - reloc_start)

; ===========================================================================
; .bss: RVA 0x4000, no bytes in the file (the loader gives zeros)

absolute BSS_RVA
bss_start:
last_sum:   resd 1                          ; written by AddNumbers, read by ordinal 7
bss_end:
