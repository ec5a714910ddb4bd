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
    void report(std::string_view message);

    // Tells the console that input was read after a prompt, `last_byte`
    // being the last byte taken (EOF when none was).  When the input was
    // echoed, as on a terminal, the echo of that byte decides whether the
    // line is ended: after an Enter it is, after Ctrl-D at the end of typed
    // text it is not.
    void input_taken(bool echoed, int last_byte)
    {
        if (echoed && last_byte != EOF)
            mid_line_ = last_byte != '\n';
    }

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
