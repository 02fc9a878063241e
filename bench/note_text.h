// The benchmark's note: 3072 bytes of Big5 text in the style of the real
// notes (Chinese and ASCII, tabs, an ampersand, lines long enough to wrap).
// Made at compile time, so the bare pane draws it from a static buffer and
// the driver writes the very same bytes as the viewer's topic file.
#pragma once

enum { BENCH_NOTE_SIZE = 3072 };

struct BenchNote {
    char Bytes[BENCH_NOTE_SIZE];
};

constexpr BenchNote MakeBenchNote()
{
    // Big5: 區塊表 (section table), 輸入表 (import table), 載入記憶體
    // (loading into memory), 導出表 (export table), PE 文件頭 (PE header).
    const char *const lines[] = {
        "IMAGE_DOS_HEADER \xB0\xCF\xB6\xF4\xAA\xED\te_magic = 0x5A4D (\"MZ\")",
        "\tWORD e_cblp;\t\xBF\xE9\xA4\x4A\xAA\xED & \xBE\xC9\xA5\x58\xAA\xED",
        "PE \xA4\xE5\xA5\xF3\xC0\x59: Signature, IMAGE_FILE_HEADER and IMAGE_OPTIONAL_HEADER32 follow e_lfanew; "
        "the loader reads them before it maps a single section into memory.",
        "\xB8\xFC\xA4\x4A\xB0\x4F\xBE\xD0\xC5\xE9 \xB8\xFC\xA4\x4A\xB0\x4F\xBE\xD0\xC5\xE9 "
        "\xB8\xFC\xA4\x4A\xB0\x4F\xBE\xD0\xC5\xE9 VirtualAddress, SizeOfRawData, PointerToRawData",
        "",
        "\tFirstThunk\t->\tIMAGE_THUNK_DATA\t->\tIMAGE_IMPORT_BY_NAME { Hint, Name }",
    };
    const int lineCount = sizeof lines / sizeof lines[0];
    BenchNote note{};
    int at = 0;
    for (int line = 0; at < BENCH_NOTE_SIZE; ++line) {
        for (const char *p = lines[line % lineCount]; *p && at < BENCH_NOTE_SIZE; ++p)
            note.Bytes[at++] = *p;
        const char *end = "\r\n";
        for (const char *p = end; *p && at < BENCH_NOTE_SIZE; ++p)
            note.Bytes[at++] = *p;
    }
    return note;
}
