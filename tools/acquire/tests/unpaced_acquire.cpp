// corvane-acquire against an unpaced simulated card 0, which answers every
// read at once: gigabytes in seconds for the tests that need that many.
#include "host_cards.h"
#include "tool.h"

#include <iostream>

int main(int argc, char **argv) {
    const simcard::HostCards cards({0}, simcard::unpaced);
    return acquire::run_tool({argv + 1, argv + argc}, std::cout, std::cerr, false);
}
