// On the host the simulated cards 0, 1 and 9 live in the test process, as the
// driver serves them under Wine.
#include "host_cards.h"

namespace {
simcard::HostCards cards({0, 1, 9});
}
