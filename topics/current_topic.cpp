#include "topics.h"

#include <intrin.h>

char CurrentTopicFile[TOPIC_FILE_NAME_CAPACITY];
char TopicText[TOPIC_TEXT_CAPACITY];

void SelectInitialTopic()
{
    // Selecting the row: the name zero-filled, then its file name copied in.
    SelectTopicRow(INITIAL_TOPIC_ROW);
}

bool SelectTopicRow(int row)
{
    // rep stosb: no C runtime to supply memset.
    __stosb((unsigned char *)CurrentTopicFile, 0, sizeof CurrentTopicFile);
    const char *file = TopicFileForRow(row);
    if (!file)
        return false;
    lstrcpyA(CurrentTopicFile, file);
    return true;
}

DWORD LoadTopicText()
{
    HANDLE file = CreateFileA(CurrentTopicFile, GENERIC_READ, FILE_SHARE_READ, 0,
                              OPEN_EXISTING, 0, 0);
    // A note that cannot be opened shows nothing rather than the last one.
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // Zero first so that a failed read also delivers no bytes.
    DWORD count = 0;
    // A FIFO, a device or a console may never end a read, and the window
    // would stop answering: only a disk file is read.
    if (GetFileType(file) == FILE_TYPE_DISK)
        ReadFile(file, TopicText, TOPIC_TEXT_CAPACITY, &count, 0);
    CloseHandle(file);
    return count;
}
