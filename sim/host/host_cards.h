// The simulated cards as device objects of the host stand-in platform: the
// same device layer that the kernel-mode driver serves, so the host build
// of the library talks to the same card.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace simcard {

// "\\.\VXR2417qq-N", the name the library opens card N by.
std::string card_name(unsigned card);

// Registers the given cards (0..SIM_CARD_COUNT-1), each at power-on, for
// its lifetime; every handle opened on one card shares that card's state.
class HostCards {
public:
    explicit HostCards(std::initializer_list<unsigned> cards = {0});
    ~HostCards();
    HostCards(const HostCards &) = delete;
    HostCards &operator=(const HostCards &) = delete;

    class Card;

private:
    std::vector<std::unique_ptr<Card>> cards_;
};

} // namespace simcard
