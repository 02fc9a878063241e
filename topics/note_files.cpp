// The notes of the catalogue by themselves, for the tools and tests that go
// through all of them or look one up by name. A file of its own: the viewer
// calls none of this, so none of it is linked into the viewer.
#include "topics.h"

const char *TopicNoteFile(int index)
{
    if (index < 0)
        return 0;
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row) {
        const char *file = TopicFileForRow(row);
        if (file && index-- == 0)
            return file;
    }
    return 0;
}

static bool SameName(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

int TopicRowOfNote(const char *file)
{
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row) {
        const char *name = TopicFileForRow(row);
        if (name && SameName(name, file))
            return row;
    }
    return -1;
}
