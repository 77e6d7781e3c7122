// Which library a program runs against, for what it prints, so that the
// simulation cannot pass for the card.
#pragma once

#include <string>

namespace recording {

struct LoadedLibrary {
    // On Windows the corvane.dll this process loaded, with the product name
    // and file version of its version resource ("Corvane simulation ..."
    // for the simulation DLL); on the host, which links the simulated cards
    // into the program, says so.
    std::string description;
    // The library's file, where the system names it.
    std::string path;
    // Its cards are built in: it never reaches a card.
    bool simulation = false;
};

LoadedLibrary loaded_library(const std::string &program);

// What a program says first when it runs against a simulation DLL, ""
// when it runs against the card's library or is a host build.
std::string simulation_notice(const LoadedLibrary &library);

} // namespace recording
