// Checks a WAV file written by corvane-acquire against the simulated card's
// signal: header, sample count and every sample.
#include "wav_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s FILE MODE RATE_K OPTION CHANNELS SAMPLES\n", argv[0]);
        return 2;
    }
    const auto number = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)); };
    const sim_config config{number(2), number(3), number(4)};
    const uint32_t channels = number(5);
    const uint32_t samples = number(6);

    const acquire::test::WavFile wav = acquire::test::read_wav(acquire::test::file_bytes(argv[1]));
    int failures = 0;
    const auto check = [&](bool good, const std::string &what) {
        if (!good) {
            ++failures;
            std::printf("FAIL %s\n", what.c_str());
        }
    };
    check(wav.header_error.empty(), "header: " + wav.header_error);
    check(wav.channels == channels, "channels " + std::to_string(wav.channels));
    // The card's thousands of samples a second are for all channels together.
    check(wav.rate * channels == config.rate_k * 1000, "rate " + std::to_string(wav.rate));
    check(wav.samples.size() == samples, "samples " + std::to_string(wav.samples.size()));
    const std::string difference = acquire::test::difference_from_card(wav.samples, config);
    check(difference.empty(), difference);
    std::printf("%s: %u samples, %d failures\n", argv[1], static_cast<unsigned>(wav.samples.size()), failures);
    return failures != 0;
}
