#include "tool.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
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

} // namespace

int main(int argc, char **argv) {
#ifdef CORVANE_ACQUIRE_SIMULATED
    const simcard::HostCards cards({0}, simcard::paced);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    return acquire::run_tool(args, std::cout, std::cerr, stderr_is_terminal());
}
