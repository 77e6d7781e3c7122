#include "tool.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include "file_io.h"

#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

#ifdef CORVANE_ACQUIRE_SIMULATED
#include "host_cards.h"
#endif

namespace {

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// The arguments in UTF-8; on Windows from the wide command line, so that
// names outside the code page arrive whole.
std::vector<std::string> arguments(int argc, char **argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t **wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(recording::utf8(wide_args[i]));
    }
    LocalFree(wide_args);
    return args;
#else
    return {argv + 1, argv + argc};
#endif
}

} // namespace

int main(int argc, char **argv) {
#ifdef CORVANE_ACQUIRE_SIMULATED
    const simcard::HostCards cards({0}, simcard::paced);
#endif
    return acquire::run_tool(arguments(argc, argv), std::cout, std::cerr, stderr_is_terminal());
}
