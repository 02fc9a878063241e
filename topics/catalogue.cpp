#include "topics.h"

// Shared texts of the blank rows and the rules under the section titles.
static const char BlankRow[] = " ";
static const char RuleRow[] = "     -------------------------------------------";

// Big5 bytes are spelled out; a hex escape never runs into the next character.
const TopicRow TopicCatalogue[TOPIC_ROW_COUNT] = {
    { BlankRow, 0 },
    { "             MS_DOS \xC0\x59\xB3\xA1", 0 },
    { RuleRow, 0 },
    { "IMAGE_DOS_HEADER", "1.IMAGE_DOS_HEADER.txt" },
    { BlankRow, 0 },
    { "               PE \xA4\xE5\xA5\xF3\xC0\x59", 0 },
    { RuleRow, 0 },
    { "IMAGE_NT_HEADERS", "2.IMAGE_NT_HEADERS.txt" },
    { " |- IMAGE_FILE_HEADER", "2-1.IMAGE_FILE_HEADER.txt" },
    { " |- IMAGE_OPTIONAL_HEADER32", "2-2.IMAGE_OPTIONAL_HEADER32.txt" },
    { "     |- IMAGE_DATA_DIRECTORY", "3.IMAGE_DATA_DIRECTORY.txt" },
    { BlankRow, 0 },
    { "                  \xB0\xCF\xB6\xF4\xAA\xED", 0 },
    { RuleRow, 0 },
    { "IMAGE_SECTION_HEADER", "4.IMAGE_SECTION_HEADER.txt" },
    { BlankRow, 0 },
    { "                  \xBF\xE9\xA4\x4A\xAA\xED", 0 },
    { RuleRow, 0 },
    { "IMAGE_IMPORT_DESCRIPTOR", "5.IMAGE_IMPORT_DESCRIPTOR.txt" },
    { " |- IMAGE_THUNK_DATA", "5-1.IMAGE_THUNK_DATA.txt" },
    { "     |- IMAGE_IMPORT_BY_NAME", "5-2.IMAGE_IMPORT_BY_NAME.txt" },
    { "         \xBE\xC9\xA4\x4A\xA4\xE8\xAA\x6B\xC1\x7C\xA8\xD2", "5-3.IMPORT_Turtal.txt" },
    { "         \xB8\xFC\xA4\x4A\xB0\x4F\xBE\xD0\xC5\xE9", "5-4.IMPORT_Memory.txt" },
    { BlankRow, 0 },
    { "                  \xBE\xC9\xA5\x58\xAA\xED", 0 },
    { RuleRow, 0 },
    { "IMAGE_EXPORT_DIRECTORY", "6.IMAGE_EXPORT_DIRECTORY.txt" },
};

const char *TopicRowText(int row)
{
    return TopicCatalogue[row].Text;
}

const char *TopicFileForRow(int row)
{
    // The list reports -1 when nothing is selected; anything outside the
    // table is no topic.
    if (row < 0 || row >= TOPIC_ROW_COUNT)
        return 0;
    return TopicCatalogue[row].File;
}
