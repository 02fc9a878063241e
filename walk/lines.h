// The learner's answers as the fronts read them: one line at a time from a
// stream of bytes, in bounded memory and time whatever the input holds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace drill {

// The longest answer line the drill reads, in bytes as typed; a longer one
// is refused without being read further or shown.
const size_t kAnswerMax = 4096;

class Lines {
public:
    // read fills up to n bytes and says how many, 0 at the end of the input.
    explicit Lines(std::function<size_t(char *, size_t)> read) : read_(std::move(read)) {}
    // The next line without its line end; false at the end of the input. Of
    // a line longer than kAnswerMax, kAnswerMax + 1 bytes are kept (so that
    // the drill sees it is too long) and the rest is skipped to its end.
    bool next(std::string &line);

private:
    std::function<size_t(char *, size_t)> read_;
    char buf_[4096];
    size_t at_ = 0, end_ = 0;
    bool ended_ = false;
};

// The next line of lines as UTF-8: as read, or from Big5 when big5.
bool next_answer(Lines &lines, std::string &line, bool big5);

}  // namespace drill
