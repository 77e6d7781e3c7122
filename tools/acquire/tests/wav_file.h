// Reads back what corvane-acquire wrote and compares it with the signal of
// the simulated card, for the host tests and the check under Wine.
#pragma once

#include "sim_card.h"

#include <cstdint>
#include <string>
#include <vector>

namespace acquire::test {

std::vector<uint8_t> file_bytes(const std::string &path);
std::string file_text(const std::string &path);

struct WavFile {
    // Empty when the header is one corvane-acquire writes.
    std::string header_error;
    bool rf64 = false;
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
    // The description after the samples, as JSON; empty when there is none.
    std::string description;
    bool has_broadcast_extension = false;
};

WavFile read_wav(const std::vector<uint8_t> &bytes);

// Describes the first difference from the card's signal, empty when the
// samples are sample 0 onwards of it.
std::string difference_from_card(const std::vector<int16_t> &samples, const sim_config &config);

} // namespace acquire::test
