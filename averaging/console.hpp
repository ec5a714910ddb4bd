#pragma once

#include <cstdio>
#include <string_view>

namespace varnel {

// The programs' standard output.  Every text is shown at once, also one
// without a line end, such as a prompt; a write that fails is remembered,
// so that the run can end with a failure instead of pretending success.
class Console {
public:
    explicit Console(std::FILE* out) : out_(out) {}

    void say(std::string_view text);

    // Prints a failure message on a line of its own.
    void fail(std::string_view message);

    // Treats the console as standing at the start of a line: after a
    // prompt, the operator's Enter ends the line.
    void input_taken() { mid_line_ = false; }

    // True when some write has failed; error() is its errno.
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    std::FILE* out_;
    bool mid_line_ = false;
    bool failed_ = false;
    int error_ = 0;
};

} // namespace varnel
