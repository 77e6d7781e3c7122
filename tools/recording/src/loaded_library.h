// Which library a program runs against, for what it prints, so that the
// simulation cannot pass for the card.
#pragma once

#include <string>

namespace recording {

struct LibraryIdentity {
    // Empty on the host, where the simulated cards are built in.
    std::string path;
    // From the version resource: "Corvane simulation" for the simulation DLL.
    std::string product;
    std::string version;
    bool simulated = false;
    // Why path, product or version is missing, if one is.
    std::string note;
};

LibraryIdentity library_identity();

// On Windows the corvane.dll this process loaded, with the product name and
// file version of its version resource ("Corvane simulation ..." for the
// simulation DLL); on the host, which links the simulated cards into
// `program`, says so.
std::string loaded_library(const std::string &program);

// What a program says first when it runs against a simulation DLL, ""
// when it runs against the card's library or is a host build.
std::string simulation_notice();

} // namespace recording
