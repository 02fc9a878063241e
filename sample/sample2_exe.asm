; sample2.exe: a PE32 console program with the directories that sample.exe
; lacks, each one used and checked by the program itself:
;   DataDirectory[9]  TLS: a callback that the loader runs before the entry point
;   DataDirectory[13] delay-load import of sample.dll's GetAnswer, resolved at
;                     the first call by delay_load_helper below, which
;                     rewrites the IAT slot
;   DataDirectory[2]  resources: a string table, read with LoadStringA
;   DataDirectory[6]  debug: one CodeView (RSDS) entry naming sample2.pdb
;                     (a file that need not exist)
;   DataDirectory[11] bound import of sample2.dll: its IAT holds addresses
;                     already, the import descriptor's TimeDateStamp is -1
;                     and the bound import table (in the headers) gives the
;                     DLL's time stamp
; It exits with 0 when every check holds, otherwise with the number of the
; first one that failed:
;   1  the TLS callback ran, for DLL_PROCESS_ATTACH, before the entry point
;   2  the delay-loaded GetAnswer (loading sample.dll at the first call) returned 42
;   3  after that call its delay-load IAT slot holds sample.dll's GetAnswer
;   4  LoadStringA gives string 1 of the string table: "PE resources"
;   5  the debug directory, followed from the header in memory, leads to "RSDS"
;   6  the bound import BoundValue() returned 100
; sample.dll and sample2.dll must be in its folder.
;
; Build, in the folder of this file and its includes (as the zip unpacks):
;     nasm -f bin -o sample2.exe sample2_exe.asm
; from the project's root: nasm -f bin -I sample/ -o sample2.exe sample/sample2_exe.asm

%define RDATA_FILE_BLOCKS 2    ; .rdata holds all the new tables: 0x600-0x9FF
%include "pe.inc"
%include "sample2.inc"

IMAGE_BASE  equ 0x00400000

bits 32

; ===========================================================================
; Headers: file offsets 0x000-0x3FF, RVA 0x0000 (mapped as they are)

%define EXPORT_TABLE        0, 0
%define IMPORT_TABLE        RVA_RDATA(import_descriptors), import_descriptors_end - import_descriptors
%define RESOURCE_TABLE      RVA_RDATA(resources), resources_end - resources
%define BASERELOC_TABLE     RVA_RELOC(relocations), relocations_end - relocations
%define DEBUG_TABLE         RVA_RDATA(debug_directory), debug_directory_end - debug_directory
%define TLS_TABLE           RVA_RDATA(tls_directory), tls_directory_end - tls_directory
%define BOUND_IMPORT_TABLE  FILE_OFFSET(bound_imports), bound_imports_end - bound_imports ; in the headers: file offset = RVA
%define IAT_TABLE           RVA_RDATA(iat), iat_end - iat
%define DELAY_IMPORT_TABLE  RVA_RDATA(delay_descriptors), delay_descriptors_end - delay_descriptors

; The bound import table, right after the section table, where linkers put
; it: one IMAGE_BOUND_IMPORT_DESCRIPTOR per bound DLL, one of zeros, then
; the names (OffsetModuleName counts from the table's first byte).
%macro IN_HEADERS 0
bound_imports:
    STRUCT bound_import_sample2
    FIELD 0x0, dd SAMPLE2_DLL_TIME_DATE_STAMP  ; TimeDateStamp: sample2.dll's, as bound
    FIELD 0x4, dw bound_name_sample2 - bound_imports ; OffsetModuleName
    FIELD 0x6, dw 0                         ; NumberOfModuleForwarderRefs
    END_STRUCT 8
    times 8 db 0                            ; end of the table
bound_name_sample2: db "sample2.dll", 0
bound_imports_end:
%endmacro

    HEADERS IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE, \
            RVA_TEXT(start), \
            IMAGE_SUBSYSTEM_WINDOWS_CUI

; ===========================================================================
; .text: file offset 0x400, RVA 0x1000

    SECTION_TEXT

start:
    mov eax, [VA(tls_callback_ran)]         ; 1: set by the callback, before this line ran
    FIXUP_SITE fixup_read_tls_flag
    cmp eax, 1
    jne .tls_wrong

    call [VA(RVA_DATA(delay_iat_GetAnswer))] ; 2: the first call goes through the thunk
    FIXUP_SITE fixup_call_delay_GetAnswer
    cmp eax, 42
    jne .delay_wrong

    push VA(RVA_RDATA(delay_dll_name))      ; 3: the slot now holds GetAnswer itself
    FIXUP_SITE fixup_push_dll_name
    call [VA(RVA_RDATA(iat_GetModuleHandleA))]
    FIXUP_SITE fixup_call_GetModuleHandleA
    push VA(RVA_RDATA(delay_hint_name_GetAnswer) + 2)
    FIXUP_SITE fixup_push_GetAnswer_name
    push eax
    call [VA(RVA_RDATA(iat_GetProcAddress))]
    FIXUP_SITE fixup_call_GetProcAddress
    test eax, eax
    jz .slot_wrong
    cmp eax, [VA(RVA_DATA(delay_iat_GetAnswer))]
    FIXUP_SITE fixup_compare_slot
    jne .slot_wrong

    push STRING_BUFFER_SIZE                 ; 4: string 1 of the string table
    push VA(string_buffer)
    FIXUP_SITE fixup_push_buffer
    push 1
    push IMAGE_BASE                         ; hInstance: the module's own base
    FIXUP_SITE fixup_push_instance
    call [VA(RVA_RDATA(iat_LoadStringA))]
    FIXUP_SITE fixup_call_LoadStringA
    cmp eax, expected_string_end - expected_string - 1
    jne .string_wrong
    push VA(RVA_RDATA(expected_string))
    FIXUP_SITE fixup_push_expected_string
    push VA(string_buffer)
    FIXUP_SITE fixup_push_buffer_again
    call [VA(RVA_RDATA(iat_lstrcmpA))]
    FIXUP_SITE fixup_call_lstrcmpA
    test eax, eax
    jnz .string_wrong

    ; 5: DataDirectory[6] in the mapped header, to the debug directory, to its data
    mov eax, [VA(FILE_OFFSET(optional_header) + DATA_DIRECTORIES_AT + 8 * 6)]
    FIXUP_SITE fixup_read_debug_entry
    add eax, IMAGE_BASE
    FIXUP_SITE fixup_debug_base
    mov eax, [eax + 0x14]                   ; IMAGE_DEBUG_DIRECTORY.AddressOfRawData
    add eax, IMAGE_BASE
    FIXUP_SITE fixup_debug_data_base
    cmp dword [eax], 'RSDS'
    jne .debug_wrong

    call [VA(RVA_RDATA(iat_BoundValue))]    ; 6
    FIXUP_SITE fixup_call_BoundValue
    cmp eax, SAMPLE2_BOUND_VALUE
    jne .bound_wrong

    push byte 0
    jmp short .exit
.tls_wrong:
    push byte 1
    jmp short .exit
.delay_wrong:
    push byte 2
    jmp short .exit
.slot_wrong:
    push byte 3
    jmp short .exit
.string_wrong:
    push byte 4
    jmp short .exit
.debug_wrong:
    push byte 5
    jmp short .exit
.bound_wrong:
    push byte 6
.exit:
    call [VA(RVA_RDATA(iat_ExitProcess))]
    FIXUP_SITE fixup_call_ExitProcess

; The TLS callback, stdcall (module, reason, reserved): the loader calls it
; for the process's start before the entry point, at thread starts and
; ends, and at the process's end (DLL_PROCESS_DETACH); only the first one
; counts.
tls_callback:
    cmp dword [esp + 8], DLL_PROCESS_ATTACH
    jne .done
    mov eax, 1
    mov [VA(tls_callback_ran)], eax
    FIXUP_SITE fixup_write_tls_flag
.done:
    ret 12

; The delay-load thunk of GetAnswer, where its IAT slot points until the
; first call: passes the slot to the helper and jumps where it gives.
delay_thunk_GetAnswer:
    push VA(RVA_DATA(delay_iat_GetAnswer))
    FIXUP_SITE fixup_push_delay_slot
    call delay_load_helper
    jmp eax

; delay_load_helper(slot), stdcall: loads the DLL of the delay descriptor at
; its first use and keeps its handle at ModuleHandleRVA; finds the function
; that the INT entry beside the slot names, writes its address into the slot
; and returns it. Exits with 2 when the DLL or the function is missing.
delay_load_helper:
    mov eax, [VA(RVA_DATA(delay_module))]
    FIXUP_SITE fixup_read_module
    test eax, eax
    jnz .loaded
    push VA(RVA_RDATA(delay_dll_name))
    FIXUP_SITE fixup_push_dll_name_to_load
    call [VA(RVA_RDATA(iat_LoadLibraryA))]
    FIXUP_SITE fixup_call_LoadLibraryA
    test eax, eax
    jz .failed
    mov [VA(RVA_DATA(delay_module))], eax
    FIXUP_SITE fixup_write_module
.loaded:
    mov ecx, [esp + 4]                      ; the slot's address
    sub ecx, VA(RVA_DATA(delay_iat))        ; its offset in the IAT, the same in the INT
    FIXUP_SITE fixup_delay_iat_start
    mov ecx, [VA(RVA_RDATA(delay_int)) + ecx] ; RVA of the IMAGE_IMPORT_BY_NAME (Attributes 1: RVAs)
    FIXUP_SITE fixup_read_delay_int
    add ecx, IMAGE_BASE + 2                 ; its name, past the 2-byte Hint
    FIXUP_SITE fixup_name_base
    push ecx
    push eax
    call [VA(RVA_RDATA(iat_GetProcAddress))]
    FIXUP_SITE fixup_call_GetProcAddress_in_helper
    test eax, eax
    jz .failed
    mov ecx, [esp + 4]
    mov [ecx], eax                          ; the IAT slot rewritten: later calls go straight there
    ret 4
.failed:
    push byte 2
    call [VA(RVA_RDATA(iat_ExitProcess))]
    FIXUP_SITE fixup_call_ExitProcess_in_helper

; ===========================================================================
; .rdata: file offset 0x600, RVA 0x2000

    SECTION_RDATA

; Import address tables, DataDirectory[12]. sample2.dll's is bound: it holds
; BoundValue's address at the DLL's preferred base already; a loader that
; finds the DLL there with the time stamp of the bound import table keeps it.
iat:
iat_kernel32:
iat_ExitProcess:        dd RVA_RDATA(hint_name_ExitProcess)
iat_GetModuleHandleA:   dd RVA_RDATA(hint_name_GetModuleHandleA)
iat_GetProcAddress:     dd RVA_RDATA(hint_name_GetProcAddress)
iat_LoadLibraryA:       dd RVA_RDATA(hint_name_LoadLibraryA)
iat_lstrcmpA:           dd RVA_RDATA(hint_name_lstrcmpA)
                        dd 0
iat_user32:
iat_LoadStringA:        dd RVA_RDATA(hint_name_LoadStringA)
                        dd 0
iat_sample2:
iat_BoundValue:         dd SAMPLE2_DLL_IMAGE_BASE + SAMPLE2_BOUND_VALUE_RVA ; bound: a VA, not an RVA
                        dd 0
iat_end:

; Import descriptors, DataDirectory[1].
import_descriptors:
    IMPORT_DESCRIPTOR int_kernel32, 0, name_kernel32, iat_kernel32
    IMPORT_DESCRIPTOR int_user32,   0, name_user32,   iat_user32
    IMPORT_DESCRIPTOR int_sample2,  0xFFFFFFFF, name_sample2, iat_sample2 ; -1: bound, see DataDirectory[11]
    times 5 dd 0
import_descriptors_end:

; Import name tables. The bound DLL's is needed too: a loader that finds the
; binding stale resolves the IAT again from it.
int_kernel32:
    dd RVA_RDATA(hint_name_ExitProcess)
    dd RVA_RDATA(hint_name_GetModuleHandleA)
    dd RVA_RDATA(hint_name_GetProcAddress)
    dd RVA_RDATA(hint_name_LoadLibraryA)
    dd RVA_RDATA(hint_name_lstrcmpA)
    dd 0
int_user32:
    dd RVA_RDATA(hint_name_LoadStringA)
    dd 0
int_sample2:
    dd RVA_RDATA(hint_name_BoundValue)
    dd 0

hint_name_ExitProcess:      dw 0
                            db "ExitProcess", 0
hint_name_GetModuleHandleA: dw 0
                            db "GetModuleHandleA", 0
                            align 2, db 0
hint_name_GetProcAddress:   dw 0
                            db "GetProcAddress", 0
                            align 2, db 0
hint_name_LoadLibraryA:     dw 0
                            db "LoadLibraryA", 0
                            align 2, db 0
hint_name_lstrcmpA:         dw 0
                            db "lstrcmpA", 0
                            align 2, db 0
hint_name_LoadStringA:      dw 0
                            db "LoadStringA", 0
hint_name_BoundValue:       dw 0                ; sample2.dll's only name: index 0
                            db "BoundValue", 0
                            align 2, db 0

name_kernel32:  db "KERNEL32.dll", 0
name_user32:    db "USER32.dll", 0
name_sample2:   db "sample2.dll", 0
    align 4, db 0

; Delay-load descriptors, DataDirectory[13]: one per DLL, then one of zeros.
; Attributes 1: every field is an RVA. Nothing of it is read by the loader;
; delay_load_helper reads it at the first call.
delay_descriptors:
    STRUCT delay_descriptor_sample
    FIELD 0x00, dd 1                        ; Attributes: RvaBased
    FIELD 0x04, dd RVA_RDATA(delay_dll_name)   ; DllNameRVA
    FIELD 0x08, dd RVA_DATA(delay_module)   ; ModuleHandleRVA: where the helper keeps the DLL's handle
    FIELD 0x0C, dd RVA_DATA(delay_iat)      ; ImportAddressTableRVA
    FIELD 0x10, dd RVA_RDATA(delay_int)     ; ImportNameTableRVA
    FIELD 0x14, dd 0                        ; BoundImportAddressTableRVA: none
    FIELD 0x18, dd 0                        ; UnloadInformationTableRVA: none
    FIELD 0x1C, dd 0                        ; TimeDateStamp: not bound
    END_STRUCT 32
    times 8 dd 0
delay_descriptors_end:

delay_int:
    dd RVA_RDATA(delay_hint_name_GetAnswer)
    dd 0
delay_hint_name_GetAnswer:  dw 1            ; sample.dll's index of GetAnswer
                            db "GetAnswer", 0
delay_dll_name:             db "sample.dll", 0
    align 4, db 0

; TLS directory, DataDirectory[9] (IMAGE_TLS_DIRECTORY32): its fields are
; VAs, fixed by relocations. The loader gives each thread a copy of the
; template, writes the slot's index at AddressOfIndex and runs the callbacks.
    STRUCT tls_directory
    FIELD 0x00, dd VA(RVA_DATA(tls_template))  ; StartAddressOfRawData
    FIXUP_SITE fixup_tls_start
    FIELD 0x04, dd VA(RVA_DATA(tls_template_end)) ; EndAddressOfRawData
    FIXUP_SITE fixup_tls_end
    FIELD 0x08, dd VA(RVA_DATA(tls_index))  ; AddressOfIndex
    FIXUP_SITE fixup_tls_index
    FIELD 0x0C, dd VA(RVA_RDATA(tls_callbacks)) ; AddressOfCallBacks
    FIXUP_SITE fixup_tls_callbacks
    FIELD 0x10, dd 0                        ; SizeOfZeroFill
    FIELD 0x14, dd 0                        ; Characteristics
    END_STRUCT 24
tls_directory_end:
tls_callbacks:                              ; VAs, up to a zero
    dd VA(RVA_TEXT(tls_callback))
    FIXUP_SITE fixup_tls_callback
    dd 0

; Debug directory, DataDirectory[6]: one IMAGE_DEBUG_DIRECTORY, whose data
; is given twice: by RVA (mapped) and by file offset.
    STRUCT debug_directory
    FIELD 0x00, dd 0                        ; Characteristics
    FIELD 0x04, dd 0                        ; TimeDateStamp
    FIELD 0x08, dw 0, 0                     ; MajorVersion, MinorVersion
    FIELD 0x0C, dd IMAGE_DEBUG_TYPE_CODEVIEW   ; Type 2: CodeView
    FIELD 0x10, dd codeview_end - codeview  ; SizeOfData
    FIELD 0x14, dd RVA_RDATA(codeview)      ; AddressOfRawData
    FIELD 0x18, dd FILE_OFFSET(codeview)    ; PointerToRawData
    END_STRUCT 28
debug_directory_end:

; The CodeView record a debugger reads to find the program's symbols: "RSDS",
; a GUID and an age that the .pdb must match, and the .pdb's path. A debugger
; shows the GUID as {1F8B6A5C-64E2-4C1B-9A3D-50452D4E4F54}: Data1 to Data3
; read little-endian, Data4's eight bytes in file order.
codeview:
    db "RSDS"                               ; CvSignature
    dd 0x1F8B6A5C                           ; Signature: GUID Data1
    dw 0x64E2, 0x4C1B                       ;            Data2, Data3
    db 0x9A, 0x3D, 0x50, 0x45, 0x2D, 0x4E, 0x4F, 0x54 ; Data4
    dd 1                                    ; Age
    db "sample2.pdb", 0                     ; PdbFileName: need not exist
codeview_end:
    align 4, db 0

; Resources, DataDirectory[2]: a tree of IMAGE_RESOURCE_DIRECTORY levels,
; type, then name (or ID), then language, down to an IMAGE_RESOURCE_DATA_ENTRY.
; The offsets in the tree count from its root, with the top bit set when they
; point to a lower directory; the data entry gives an RVA. Every entry here
; is named by ID (Name's top bit clear); a Name with the top bit set would
; give, in its low 31 bits, the offset from the root of a counted UTF-16
; name, and such entries would come before the ID entries.
%macro RESOURCE_DIRECTORY 2                 ; %1 its label, %2 number of ID entries
    STRUCT %1
    FIELD 0x0, dd 0                         ; Characteristics
    FIELD 0x4, dd 0                         ; TimeDateStamp
    FIELD 0x8, dw 0, 0                      ; MajorVersion, MinorVersion
    FIELD 0xC, dw 0                         ; NumberOfNamedEntries
    FIELD 0xE, dw %2                        ; NumberOfIdEntries
    END_STRUCT 16
%endmacro
resources:
    RESOURCE_DIRECTORY resource_types, 1
    dd RT_STRING, 0x80000000 | (resource_string_blocks - resources) ; type RT_STRING (6)
    RESOURCE_DIRECTORY resource_string_blocks, 1
    dd 1, 0x80000000 | (resource_languages - resources)  ; block 1: strings 0 to 15
    RESOURCE_DIRECTORY resource_languages, 1
    dd 0x0404, resource_data_entry - resources           ; Chinese (Taiwan); no top bit: a data entry
    STRUCT resource_data_entry
    FIELD 0x0, dd RVA_RDATA(string_block)   ; OffsetToData: an RVA
    FIELD 0x4, dd string_block_end - string_block ; Size
    FIELD 0x8, dd 0                         ; CodePage
    FIELD 0xC, dd 0                         ; Reserved
    END_STRUCT 16
; A string block: 16 strings, each a WORD count of UTF-16 units and the
; units, no NUL; string i of block b has the ID (b - 1) * 16 + i.
string_block:
    dw 0                                    ; ID 0: empty
    dw string_1_end - string_1_start >> 1   ; ID 1
string_1_start:
    dw __utf16__("PE resources")
string_1_end:
    times 14 dw 0                           ; IDs 2 to 15: empty
string_block_end:
resources_end:

expected_string:    db "PE resources", 0
expected_string_end:

; ===========================================================================
; .data: file offset 0xA00, RVA 0x3000

    SECTION_DATA

delay_iat:                                  ; written by delay_load_helper
delay_iat_GetAnswer:    dd VA(RVA_TEXT(delay_thunk_GetAnswer)) ; until the first call: the thunk
    FIXUP_SITE fixup_delay_slot
                        dd 0
delay_module:           dd 0                ; sample.dll's handle, once loaded
tls_index:              dd 0                ; written by the loader
tls_template:           dd 0x544C5300       ; each thread's copy of this starts so
tls_template_end:

; ===========================================================================
; .reloc: file offset 0xC00, RVA 0x5000, DataDirectory[5]

    SECTION_RELOC

    RELOC_BLOCK TEXT_RVA, text_block_end    ; page 0x1000: the addresses in the code
%macro TEXT_SITE 1
    HIGHLOW RVA_TEXT(%1), TEXT_RVA
%endmacro
    TEXT_SITE fixup_read_tls_flag
    TEXT_SITE fixup_call_delay_GetAnswer
    TEXT_SITE fixup_push_dll_name
    TEXT_SITE fixup_call_GetModuleHandleA
    TEXT_SITE fixup_push_GetAnswer_name
    TEXT_SITE fixup_call_GetProcAddress
    TEXT_SITE fixup_compare_slot
    TEXT_SITE fixup_push_buffer
    TEXT_SITE fixup_push_instance
    TEXT_SITE fixup_call_LoadStringA
    TEXT_SITE fixup_push_expected_string
    TEXT_SITE fixup_push_buffer_again
    TEXT_SITE fixup_call_lstrcmpA
    TEXT_SITE fixup_read_debug_entry
    TEXT_SITE fixup_debug_base
    TEXT_SITE fixup_debug_data_base
    TEXT_SITE fixup_call_BoundValue
    TEXT_SITE fixup_call_ExitProcess
    TEXT_SITE fixup_write_tls_flag
    TEXT_SITE fixup_push_delay_slot
    TEXT_SITE fixup_read_module
    TEXT_SITE fixup_push_dll_name_to_load
    TEXT_SITE fixup_call_LoadLibraryA
    TEXT_SITE fixup_write_module
    TEXT_SITE fixup_delay_iat_start
    TEXT_SITE fixup_read_delay_int
    TEXT_SITE fixup_name_base
    TEXT_SITE fixup_call_GetProcAddress_in_helper
    TEXT_SITE fixup_call_ExitProcess_in_helper
    dw IMAGE_REL_BASED_ABSOLUTE
text_block_end:

    RELOC_BLOCK RDATA_RVA, rdata_block_end  ; page 0x2000: the TLS directory's VAs and its callback
    HIGHLOW RVA_RDATA(fixup_tls_start), RDATA_RVA
    HIGHLOW RVA_RDATA(fixup_tls_end), RDATA_RVA
    HIGHLOW RVA_RDATA(fixup_tls_index), RDATA_RVA
    HIGHLOW RVA_RDATA(fixup_tls_callbacks), RDATA_RVA
    HIGHLOW RVA_RDATA(fixup_tls_callback), RDATA_RVA
    dw IMAGE_REL_BASED_ABSOLUTE
rdata_block_end:

    RELOC_BLOCK DATA_RVA, data_block_end    ; page 0x3000: the delay-load slot's first value
    HIGHLOW RVA_DATA(fixup_delay_slot), DATA_RVA
    dw IMAGE_REL_BASED_ABSOLUTE
data_block_end:

    END_OF_RELOCATIONS

; ===========================================================================
; .bss: RVA 0x4000, no bytes in the file (the loader gives zeros)

STRING_BUFFER_SIZE equ 32

    SECTION_BSS
tls_callback_ran:   resd 1                  ; 1 once the TLS callback ran
string_buffer:      resb STRING_BUFFER_SIZE ; what LoadStringA wrote
bss_end:
