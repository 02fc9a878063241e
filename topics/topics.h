// The outline of the PE format shown in the list, and the current topic with
// the bytes last read from its note. Knows nothing of windows.
#pragma once

#include <windows.h>

enum {
    TOPIC_ROW_COUNT = 27,
    INITIAL_TOPIC_ROW = 3,
    TOPIC_FILE_NAME_CAPACITY = 128,
    TOPIC_TEXT_CAPACITY = 3072
};

// One list row: its Big5 display text, and its note's file name or NULL.
struct TopicRow {
    const char *Text;
    const char *File;
};

extern const TopicRow TopicCatalogue[TOPIC_ROW_COUNT];

// Display text of row 0 to TOPIC_ROW_COUNT - 1.
const char *TopicRowText(int row);
// Note file of a row as the list reports it (-1 for none selected), or NULL.
const char *TopicFileForRow(int row);

// The note files alone, in list order: the index-th (0 the first), or NULL
// past the last; so `for (int i = 0; const char *f = TopicNoteFile(i); ++i)`.
const char *TopicNoteFile(int index);
// The row whose note the file is, or -1 when it is none of the notes.
int TopicRowOfNote(const char *file);

extern char CurrentTopicFile[TOPIC_FILE_NAME_CAPACITY];
// Never cleared and never terminated: always used with a load's byte count.
extern char TopicText[TOPIC_TEXT_CAPACITY];

void SelectInitialTopic();
// True when the row is a topic; the caller then asks for a repaint.
bool SelectTopicRow(int row);
// Reads the current note afresh; the count of bytes now valid in TopicText.
DWORD LoadTopicText();
