// Reports for each of the viewer's twelve notes in a folder whether it still
// suits the viewer; given a note's name too, reports that note alone, in one
// line. A note that is missing, empty, or no regular file (a folder, a FIFO,
// a device) gets a line that says so, and the others are checked all the
// same; of a note only its first 3073 bytes are read. Exit code 0 when all
// notes suit the viewer, 1 when any does not, 2 when the check itself cannot
// run.
#include <cstdio>
#include <string>

#include "note_check.h"
#include "topics.h"
#include "viewer.h"

namespace {

std::string CutReason(notes::CutAt at)
{
    switch (at) {
    case notes::CutAt::Bottom: return "runs past the bottom of the pane";
    case notes::CutAt::RightEdge: return "runs past the right edge of the pane";
    case notes::CutAt::ByteLimit:
        return "lies past the " + std::to_string(notes::kMaxDrawnBytes) + " bytes the viewer reads";
    case notes::CutAt::Nothing: break;
    }
    return "";
}

// What a note that cannot be checked is, in a word or two; empty when it can.
std::string Refusal(const notes::NoteFile &note)
{
    switch (note.state) {
    case notes::NoteFileState::Read: return note.size == 0 ? "EMPTY" : "";
    case notes::NoteFileState::Missing: return "MISSING";
    case notes::NoteFileState::Folder: return "NOT A FILE: a folder";
    case notes::NoteFileState::Pipe: return "NOT A FILE: a pipe or FIFO, not read";
    case notes::NoteFileState::Device: return "NOT A FILE: a device, not read";
    case notes::NoteFileState::OtherType: return "NOT A FILE: not read";
    case notes::NoteFileState::Unreadable: return "CANNOT READ: " + notes::ErrorText(note.error);
    }
    return "";
}

// One line of report, then the cut line's text on a line of its own unless
// asked for a single line; true when the note suits the viewer.
bool Report(const std::string &name, const notes::NoteFile &note, const notes::PaneMeasure &pane,
            bool singleLine)
{
    std::string refused = Refusal(note);
    if (!refused.empty()) {
        if (singleLine)
            std::printf("%s %s\n", name.c_str(), refused.c_str());
        else
            std::printf("%-33s %s\n", name.c_str(), refused.c_str());
        return false;
    }
    notes::NoteReport r = notes::CheckNote(note, pane);
    std::printf("%-33s %5llu bytes", name.c_str(), r.bytes);
    if (r.bytes > notes::kMaxDrawnBytes)
        std::printf(" (over %u)", (unsigned)notes::kMaxDrawnBytes);
    if (!r.controls.clean)
        std::printf(", CONTROL CHARACTER 0x%02X at byte %u (line %d)", r.controls.byte,
                    (unsigned)r.controls.offset, r.controls.line);
    if (r.big5.strict)
        std::printf(", Big5");
    else
        std::printf(", NOT Big5 at byte %u (line %d)", (unsigned)r.big5.badOffset, r.big5.badLine);
    if (r.lineEnds.AllCrlf())
        std::printf(", CRLF");
    else
        std::printf(", line ends NOT all CRLF (%d CRLF, %d LF, %d CR)", r.lineEnds.crlf,
                    r.lineEnds.bareLf, r.lineEnds.bareCr);
    if (r.fit.fits) {
        std::printf(", fits (text to x %ld, y %ld)\n", r.fit.textExtent.right, r.fit.textExtent.bottom);
    } else {
        std::string cut = notes::LineAsUtf8(note.head, r.fit.firstCutLine);
        std::printf(", CUT: line %d %s", r.fit.firstCutLine, CutReason(r.fit.cutAt).c_str());
        if (singleLine)
            std::printf(": %s\n", cut.c_str());
        else
            std::printf("\n    line %d: %s\n", r.fit.firstCutLine, cut.c_str());
    }
    return r.Ok();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: check_notes FOLDER [NOTE]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    if (argc == 3 && TopicRowOfNote(argv[2]) < 0) {
        std::fprintf(stderr, "check_notes: %s is not one of the viewer's notes\n", argv[2]);
        return 2;
    }

    notes::PaneMeasure pane;
    if (!pane.Ready()) {
        std::fprintf(stderr, "check_notes: no window to measure with (is there a display?)\n");
        return 2;
    }
    if (argc == 3) {
        return Report(argv[2], notes::ReadNote(folder + argv[2]), pane, true) ? 0 : 1;
    }
    RECT client = pane.Client(), limit = pane.Limit(), wine = pane.WineClient();
    std::printf("Pane: text from x %ld, y %ld to at most x %ld, y %ld; client area %ld x %ld "
                "(Windows at 100 %%; Wine's own %ld x %ld), %ld px kept free on the right\n",
                TopicTextRect.left, TopicTextRect.top, limit.right, limit.bottom, client.right,
                client.bottom, wine.right, wine.bottom, notes::kRightMargin);

    bool allOk = true;
    for (int i = 0; const char *name = TopicNoteFile(i); ++i) {
        allOk = Report(name, notes::ReadNote(folder + name), pane, false) && allOk;
        // Each note's line goes out as soon as it is known.
        std::fflush(stdout);
    }
    std::printf(allOk ? "All notes suit the viewer.\n" : "Some notes need work.\n");
    return allOk ? 0 : 1;
}
