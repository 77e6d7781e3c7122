// Which library corvane-acquire runs against, for its summary, so that the
// simulation cannot pass for the card.
#pragma once

#include <string>

namespace acquire {

// On Windows the corvane.dll this process loaded, with the product name and
// file version of its version resource ("Corvane simulation ..." for the
// simulation DLL); on the host, which links the simulated card in, says so.
std::string loaded_library();

} // namespace acquire
