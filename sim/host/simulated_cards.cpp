// The cards of the simulation build of the library, present from load to
// unload, running in real time as a card does. Objects of this file are constructed before the class library's
// module entry runs, as they are linked ahead of it.
#include "host_cards.h"

namespace {

const simcard::HostCards present_cards({0, 1}, simcard::paced);

} // namespace
