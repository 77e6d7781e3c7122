// The simulated cards as device objects of the host stand-in platform: the
// same device layer that the kernel-mode driver serves, so the host build
// of the library talks to the same card.
#pragma once

#include "sim_card.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace simcard {

// "\\.\VXR2417qq-N", the name the library opens card N by.
std::string card_name(unsigned card);

// Cards that answer every read at once, for fast tests, and cards that run
// in real time as a real one does, with the default FIFO.
inline constexpr sim_pacing unpaced{0, SIM_FIFO_DEFAULT_BYTES};
inline constexpr sim_pacing paced{1, SIM_FIFO_DEFAULT_BYTES};

// Registers the given cards (0..SIM_CARD_COUNT-1), each at power-on with
// the given pacing and the seed of its transient signal, for its lifetime; every handle opened on one card
// shares that card's state. A paced read waits on the steady clock, without
// holding the card.
class HostCards {
  public:
    explicit HostCards(std::initializer_list<unsigned> cards = {0}, const sim_pacing &pacing = unpaced,
                       uint32_t seed = SIM_SEED_DEFAULT);
    ~HostCards();
    HostCards(const HostCards &) = delete;
    HostCards &operator=(const HostCards &) = delete;

    class Card;

  private:
    std::vector<std::unique_ptr<Card>> cards_;
};

} // namespace simcard
