# Runs the authors' check command under Wine on the shipped notes (all must
# pass) and on a copy with faults put in (each must be named, exit code 1).
# Called by CTest with CHECK_NOTES, GOOD_NOTES and WORK_DIR, and the two
# folders as Wine sees them (GOOD_NOTES_WINE, WORK_DIR_WINE).

# FOLDER (as Wine sees it) empty: no argument at all. Its error output goes
# to check_errors. Further arguments (a note's name) go to the command after
# the folder.
function(run_check folder out_code out_text)
    execute_process(COMMAND wine ${CHECK_NOTES} ${folder} ${ARGN}
        RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE err)
    message(STATUS "check_notes ${folder} -> ${code}\n${text}${err}")
    set(${out_code} "${code}" PARENT_SCOPE)
    set(${out_text} "${text}" PARENT_SCOPE)
    set(check_errors "${err}" PARENT_SCOPE)
endfunction()

function(expect_match text regex)
    if(NOT text MATCHES "${regex}")
        message(FATAL_ERROR "output does not match: ${regex}")
    endif()
endfunction()

# The number of places where the text matches the regex.
function(expect_count text regex expected what)
    string(REGEX MATCHALL "${regex}" found "${text}")
    list(LENGTH found count)
    if(NOT count EQUAL expected)
        message(FATAL_ERROR "expected ${expected} ${what}, got ${count}")
    endif()
endfunction()

run_check(${GOOD_NOTES_WINE} code text)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "the shipped notes should pass, exit code ${code}")
endif()
# The limits the notes are measured against: Windows' client area of a
# 1000 x 700 window, less 16 px on the right.
expect_match("${text}" "^Pane: text from x 250, y 10 to at most x 968, y 661; client area 984 x 661 \\(Windows at 100 %; Wine's own [0-9]+ x [0-9]+\\), 16 px kept free on the right\n")
expect_count("${text}" "\\.txt +[0-9]+ bytes, Big5, CRLF, fits" 12 "notes reported as fitting")
expect_match("${text}" "\nAll notes suit the viewer\\.\n$")

# Without a folder it says how to call it and does not check anything.
run_check("" code text)
if(NOT code EQUAL 2)
    message(FATAL_ERROR "no folder should give exit code 2, got ${code}")
endif()
expect_match("${check_errors}" "usage: check_notes FOLDER")

# One fault per note, each in a different note.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB good ${GOOD_NOTES}/*.txt)
file(COPY ${good} DESTINATION ${WORK_DIR})

set(long "")
foreach(i RANGE 1 60)
    string(APPEND long "line ${i}\r\n")
endforeach()
file(WRITE ${WORK_DIR}/5-1.IMAGE_THUNK_DATA.txt "${long}")
file(WRITE ${WORK_DIR}/3.IMAGE_DATA_DIRECTORY.txt "LF only\nsecond\n")
file(REMOVE ${WORK_DIR}/6.IMAGE_EXPORT_DIRECTORY.txt)
string(REPEAT "x" 3100 big)
file(WRITE ${WORK_DIR}/2.IMAGE_NT_HEADERS.txt "${big}")
# Big5 bytes: a user-defined character (FA40) on line 3, the reserved euro
# sign (A3E1) on line 1.
string(ASCII 250 64 user_defined)
string(ASCII 163 225 euro)
file(WRITE ${WORK_DIR}/4.IMAGE_SECTION_HEADER.txt "one\r\ntwo\r\nab${user_defined}\r\n")
file(WRITE ${WORK_DIR}/5.IMAGE_IMPORT_DESCRIPTOR.txt "EUR ${euro}\r\n")
# Narrow lines, all in view, but past the 3072 bytes the viewer reads.
string(REPEAT "i" 88 narrow)
set(over_limit "")
foreach(i RANGE 1 35)
    string(APPEND over_limit "${narrow}\r\n")
endforeach()
file(WRITE ${WORK_DIR}/5-2.IMAGE_IMPORT_BY_NAME.txt "${over_limit}")
file(WRITE ${WORK_DIR}/2-1.IMAGE_FILE_HEADER.txt "a\r\nb\rc\r\n")

run_check(${WORK_DIR_WINE} code text)
if(NOT code EQUAL 1)
    message(FATAL_ERROR "faulty notes should give exit code 1, got ${code}")
endif()
expect_match("${text}" "5-1\\.IMAGE_THUNK_DATA\\.txt +[0-9]+ bytes, Big5, CRLF, CUT: line [34][0-9] runs past the bottom")
expect_match("${text}" "    line [34][0-9]: line [34][0-9]")
expect_match("${text}" "3\\.IMAGE_DATA_DIRECTORY\\.txt +[0-9]+ bytes, Big5, line ends NOT all CRLF \\(0 CRLF, 2 LF, 0 CR\\), fits")
expect_match("${text}" "6\\.IMAGE_EXPORT_DIRECTORY\\.txt +MISSING")
expect_match("${text}" "2\\.IMAGE_NT_HEADERS\\.txt +3100 bytes \\(over 3072\\), Big5, CRLF, CUT: line 1 runs past the right edge")
expect_match("${text}" "4\\.IMAGE_SECTION_HEADER\\.txt +16 bytes, NOT Big5 at byte 12 \\(line 3\\), CRLF, fits")
expect_match("${text}" "5\\.IMAGE_IMPORT_DESCRIPTOR\\.txt +8 bytes, NOT Big5 at byte 4 \\(line 1\\), CRLF, fits")
expect_match("${text}" "5-2\\.IMAGE_IMPORT_BY_NAME\\.txt +3150 bytes \\(over 3072\\), Big5, CRLF, CUT: line 35 lies past the 3072 bytes the viewer reads\n    line 35: i+\n")
expect_match("${text}" "2-1\\.IMAGE_FILE_HEADER\\.txt +8 bytes, Big5, line ends NOT all CRLF \\(2 CRLF, 0 LF, 1 CR\\), fits")
expect_match("${text}" "1\\.IMAGE_DOS_HEADER\\.txt +[0-9]+ bytes, Big5, CRLF, fits")
expect_match("${text}" "\nSome notes need work\\.\n$")

# One note alone: exactly one line, the same verdict, the cut line's text.
function(expect_one folder note expected_code regex)
    run_check(${folder} code text ${note})
    if(NOT code EQUAL expected_code)
        message(FATAL_ERROR "check_notes ${note}: expected exit code ${expected_code}, got ${code}")
    endif()
    string(REGEX MATCHALL "\n" ends "${text}")
    list(LENGTH ends count)
    if(expected_code LESS 2 AND NOT count EQUAL 1)
        message(FATAL_ERROR "check_notes ${note}: expected one line, got ${count}")
    endif()
    expect_match("${text}" "${regex}")
endfunction()

expect_one(${GOOD_NOTES_WINE} 1.IMAGE_DOS_HEADER.txt 0 "^1\\.IMAGE_DOS_HEADER\\.txt +[0-9]+ bytes, Big5, CRLF, fits \\(text to x")
expect_one(${WORK_DIR_WINE} 5-1.IMAGE_THUNK_DATA.txt 1
    "^5-1\\.IMAGE_THUNK_DATA\\.txt +[0-9]+ bytes, Big5, CRLF, CUT: line [34][0-9] runs past the bottom of the pane: line [34][0-9]\r?\n$")
expect_one(${WORK_DIR_WINE} 2.IMAGE_NT_HEADERS.txt 1 "CUT: line 1 runs past the right edge of the pane: xxxx")
expect_one(${WORK_DIR_WINE} 6.IMAGE_EXPORT_DIRECTORY.txt 1 "^6\\.IMAGE_EXPORT_DIRECTORY\\.txt MISSING")
expect_one(${GOOD_NOTES_WINE} 7.IMAGE_NOTHING.txt 2 "^$")

# Hostile notes: each gets a line of its own, none blocks or aborts the
# check, and the notes after it are still reported. The FIFO's writer holds
# it open and never writes: a read of it would wait for good.
set(HOSTILE_DIR ${WORK_DIR}-hostile)
set(HOSTILE_DIR_WINE ${WORK_DIR_WINE}-hostile)
file(REMOVE_RECURSE ${HOSTILE_DIR})
file(MAKE_DIRECTORY ${HOSTILE_DIR})
file(COPY ${good} DESTINATION ${HOSTILE_DIR})
set(fifo ${HOSTILE_DIR}/1.IMAGE_DOS_HEADER.txt)
file(REMOVE ${fifo})
execute_process(COMMAND mkfifo ${fifo} RESULT_VARIABLE made)
if(NOT made EQUAL 0)
    message(FATAL_ERROR "mkfifo failed: ${made}")
endif()
# Opened for reading and writing, so that the writer's open does not wait for
# a reader; its output goes nowhere, so that this call does not wait for it,
# and it keeps no other descriptor (the scripts' lock, for one).
set(hold [=[(exec >/dev/null 2>&1
  for f in /proc/self/fd/*; do fd=${f##*/}; [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done
  exec 3<>"$0"; exec sleep 60) & echo $!]=])
execute_process(COMMAND bash -c "${hold}" ${fifo}
    OUTPUT_VARIABLE writer OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE ${HOSTILE_DIR}/2.IMAGE_NT_HEADERS.txt)
file(CREATE_LINK /dev/zero ${HOSTILE_DIR}/2.IMAGE_NT_HEADERS.txt SYMBOLIC)
file(WRITE ${HOSTILE_DIR}/2-1.IMAGE_FILE_HEADER.txt "")
# A good note made 1 GiB, sparse, by NUL bytes: its size from the file system,
# not from reading it.
execute_process(COMMAND truncate -s 1G ${HOSTILE_DIR}/2-2.IMAGE_OPTIONAL_HEADER32.txt)
file(REMOVE ${HOSTILE_DIR}/3.IMAGE_DATA_DIRECTORY.txt)
file(MAKE_DIRECTORY ${HOSTILE_DIR}/3.IMAGE_DATA_DIRECTORY.txt)
string(ASCII 1 soh)
string(ASCII 27 escape)
file(WRITE ${HOSTILE_DIR}/4.IMAGE_SECTION_HEADER.txt "tab\tok\r\nbell${soh}\r\n")
file(WRITE ${HOSTILE_DIR}/5.IMAGE_IMPORT_DESCRIPTOR.txt "${escape}[31m\r\n")
# Only NUL bytes past a readable line: a control character all the same.
execute_process(COMMAND sh -c "printf 'ok\\r\\n' > \"$0\" && truncate -s 2000 \"$0\""
    ${HOSTILE_DIR}/5-1.IMAGE_THUNK_DATA.txt)

run_check(${HOSTILE_DIR_WINE} code text)
set(fifo_alone_code "")
if(writer)
    run_check(${HOSTILE_DIR_WINE} fifo_alone_code fifo_alone 1.IMAGE_DOS_HEADER.txt)
    execute_process(COMMAND kill ${writer})
else()
    message(FATAL_ERROR "the FIFO's writer did not start")
endif()
if(NOT code EQUAL 1)
    message(FATAL_ERROR "hostile notes should give exit code 1, got ${code}")
endif()
expect_match("${text}" "\n1\\.IMAGE_DOS_HEADER\\.txt +NOT A FILE: a pipe or FIFO, not read\n")
expect_match("${text}" "\n2\\.IMAGE_NT_HEADERS\\.txt +NOT A FILE: a device, not read\n")
expect_match("${text}" "\n2-1\\.IMAGE_FILE_HEADER\\.txt +EMPTY\n")
expect_match("${text}" "\n2-2\\.IMAGE_OPTIONAL_HEADER32\\.txt +1073741824 bytes \\(over 3072\\), CONTROL CHARACTER 0x00 at byte [0-9]+ \\(line [0-9]+\\), Big5, CRLF, CUT: ")
expect_match("${text}" "\n3\\.IMAGE_DATA_DIRECTORY\\.txt +NOT A FILE: a folder\n")
expect_match("${text}" "\n4\\.IMAGE_SECTION_HEADER\\.txt +15 bytes, CONTROL CHARACTER 0x01 at byte 12 \\(line 2\\), Big5, CRLF, fits")
expect_match("${text}" "\n5\\.IMAGE_IMPORT_DESCRIPTOR\\.txt +7 bytes, CONTROL CHARACTER 0x1B at byte 0 \\(line 1\\), Big5, CRLF, fits")
expect_match("${text}" "\n5-1\\.IMAGE_THUNK_DATA\\.txt +2000 bytes, CONTROL CHARACTER 0x00 at byte 4 \\(line 2\\), Big5, CRLF, ")
# The good notes after them are still checked.
foreach(name 5-2.IMAGE_IMPORT_BY_NAME 5-3.IMPORT_Turtal 5-4.IMPORT_Memory 6.IMAGE_EXPORT_DIRECTORY)
    string(REPLACE "." "\\." pattern "${name}")
    expect_match("${text}" "\n${pattern}\\.txt +[0-9]+ bytes, Big5, CRLF, fits")
endforeach()
expect_count("${text}" "\n[0-9-]+\\.[A-Za-z0-9_]+\\.txt " 12 "notes reported")
expect_match("${text}" "\nSome notes need work\\.\n$")
if(NOT fifo_alone_code EQUAL 1)
    message(FATAL_ERROR "the FIFO alone should give exit code 1, got ${fifo_alone_code}")
endif()
expect_match("${fifo_alone}" "^1\\.IMAGE_DOS_HEADER\\.txt NOT A FILE: a pipe or FIFO, not read\r?\n$")
