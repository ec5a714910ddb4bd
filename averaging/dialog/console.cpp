/*
 * Writes texts to the console stream, keeping the latest write error and whether the output stands
 * mid-line, which report() uses to start on a fresh line.
 */
#include "dialog/console.hpp"

#include "platform/platform.hpp"

namespace varnel {

void Console::say(std::string_view text)
{
    if (text.empty())
        return;
    if (const int error = platform::write_stream(out_, text.data(), text.size()); error != 0) {
        if (!failed_)
            error_ = error;
        failed_ = true;
    }
    mid_line_ = text.back() != '\n';
}

void Console::report(std::string_view message)
{
    if (mid_line_)
        say("\n");
    say(message);
    say("\n");
}

} // namespace varnel
