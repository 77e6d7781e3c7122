// The six functions a recording reads the card through: those linked into
// the program, or those of a library that a binding loads by its path, so
// that the same reading serves the real library and the simulation alike.
#pragma once

#include <corvane.h>

#include <cstdint>

namespace recording {

struct CardLibrary {
    int32_t(VXR_CALL *open_device)(int32_t device_index);
    int32_t(VXR_CALL *configure)(int32_t mode, int32_t rate, int32_t option, int32_t device);
    int32_t(VXR_CALL *start)(int32_t device);
    int32_t(VXR_CALL *stop)(int32_t device);
    int32_t(VXR_CALL *data_in)(void *buffer, int32_t sample_count, int32_t device);
    int32_t(VXR_CALL *close_device)(int32_t device);
    // The simulation, whose cards are built in: a card it lacks is not
    // one to plug in.
    bool simulation = false;
};

// The library this program links with.
const CardLibrary &linked_card_library();

} // namespace recording
