#pragma once

#include "dialog/day_run.hpp"

namespace varnel {

// The whole of a program.  With no arguments it performs the day run;
// "--help" or "--version" anywhere before "--" (the first of them) says
// what the program is and exits 0 (1 when that cannot be written); other
// arguments are the archive form's options and paths, and arguments that
// it does not take are refused with exit status 2, before any file is
// looked at; so is a VARNEL_ACCELERATOR in the environment that names no
// path the reader can take.  On Windows "/?" alone asks for the help, as
// the command prompt's own commands take it.
// `calls` are the result file's system calls, which tests replace.
int program_main(int argc, char** argv, const DayRunChoices& choices,
                 const platform::SystemCalls& calls = platform::system_calls());

#ifdef _WIN32
// The same for wmain's wide arguments, so that a path in any script works,
// not only in the ANSI code page.
int program_main(int argc, wchar_t** argv, const DayRunChoices& choices,
                 const platform::SystemCalls& calls = platform::system_calls());
#endif

} // namespace varnel
