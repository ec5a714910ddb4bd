/*
 * Writes and flushes each text at once, remembering the first failure and whether the last text
 * left its line open.
 */
#include "console.hpp"

#include <cerrno>

namespace varnel {

void Console::say(std::string_view text)
{
    if (text.empty())
        return;
    // Cleared so that an earlier call's value is not taken for this failure's reason.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
        if (!failed_)
            error_ = errno != 0 ? errno : EIO;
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
