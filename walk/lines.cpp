/*
 * Cuts a stream of bytes into lines through a fixed buffer whose unread bytes wait for the next
 * call, so one Lines object must serve the whole input.
 */
#include "lines.h"

#include <algorithm>
#include <cstring>

#include "big5.h"

namespace drill {

bool Lines::next(std::string &line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (at_ == end_) {
            if (ended_) return any;
            at_ = 0;
            end_ = read_(buf_, sizeof buf_);
            if (end_ == 0) {
                ended_ = true;
                // The last line without its line end still counts.
                return any;
            }
        }
        any = true;
        const char *start = buf_ + at_;
        const char *nl = static_cast<const char *>(std::memchr(start, '\n', end_ - at_));
        size_t n = nl ? size_t(nl - start) : end_ - at_;
        // At most kAnswerMax + 1 bytes are kept: with 4090 held the room is 7, and at 4097 it is 0
        // while the loop still runs on to the line end.
        size_t room = kAnswerMax + 1 - std::min(line.size(), kAnswerMax + 1);
        line.append(start, std::min(n, room));
        at_ += n;
        if (nl) {
            ++at_;
            return true;
        }
    }
}

bool next_answer(Lines &lines, std::string &line, bool big5) {
    if (!lines.next(line)) return false;
    if (big5) {
        std::string text;
        walk::big5::to_utf8(line.data(), line.size(), text);
        line.swap(text);
    }
    return true;
}

}  // namespace drill
