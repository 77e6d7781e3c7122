// What a program says of a card that does not open: why, as far as the
// system tells it, and what to do; with the simulation, which cards it
// serves, so that nobody looks for a card to plug in.
#pragma once

#include "card_library.h"

#include <string>

namespace recording {

// Right after library.open_device(card) gave -1, while the system's last
// error is still that open's. With the simulation it opens the other cards
// in turn to name those it serves.
std::string absent_card_message(int32_t card, const CardLibrary &library);

} // namespace recording
