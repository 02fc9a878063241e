// Drills on the learner's own PE file: questions drawn from the reader's
// facts by a seeded generator, from reading one field to a walk of several
// steps. Each answer is judged; a wrong one is compared with the usual
// mistakes to name the step that went astray, then the method is shown in
// the walk's own wording. Platform-neutral: the front gives lines in and
// takes text out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace drill {

struct Options {
    bool on = false;        // --drill
    bool key = false;       // --drill-key: a test aid, see take_options
    bool has_seed = false;  // --seed N
    uint64_t seed = 0;
    unsigned count = 6;     // --count N
};

// Takes --drill, --seed N, --count N and --drill-key out of the arguments
// (anywhere before FILE); what is left, argv[0] first, goes to
// walk::parse_options. --drill-key (with --drill) prints one line per
// question, "Q<k> <kind> <what is asked> answer <answer>", instead of asking:
// the tests read the questions and the accepted answers from it.
bool take_options(int argc, const char *const *argv, Options &d, std::vector<const char *> &rest,
                  std::string &message);

struct Io {
    std::function<bool(std::string &)> read_line;     // one line (UTF-8), false at the end of input
    std::function<void(const std::string &)> write;   // UTF-8 text, to be shown at once
    std::function<void(const std::string &)> error;   // the line of a file that cannot be walked
};

// The drill on the file's bytes: walk::kWalked after it (also when the input
// ends early; the score is printed), walk::kNotWalkable for a file that is
// no walkable PE.
int run(const Options &d, const uint8_t *data, uint64_t size, const Io &io);

}  // namespace drill
