// Checks a WAV file recorded from the panel against the simulated card's
// signal from the stream's sample FIRST on: header, count (unless "any")
// and every sample.
#include "wav_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Exits with 2 for a wrong argument count, 1 at the first mismatch and 0 when everything agrees,
// so a caller can tell misuse from a failed check.
int main(int argc, char **argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s FILE MODE RATE_K OPTION CHANNELS SAMPLES|any FIRST\n", argv[0]);
        return 2;
    }
    const auto number = [&](int i) { return std::strtoull(argv[i], nullptr, 10); };
    const sim_config config{static_cast<uint32_t>(number(2)), static_cast<uint32_t>(number(3)),
                            static_cast<uint32_t>(number(4))};
    const uint64_t channels = number(5);
    const bool any_count = std::string(argv[6]) == "any";
    // For "any" this parses to 0, which is never compared, because any_count short-circuits the
    // count test below.
    const uint64_t samples = number(6);
    const uint64_t first = number(7);
    const acquire::test::WavFile wav = acquire::test::read_wav(acquire::test::file_bytes(argv[1]));
    // A file without samples fails even with "any": the loop below would compare nothing and the
    // check would report success.
    if (!wav.header_error.empty() || wav.channels != channels || wav.rate != config.rate_k * 1000 ||
        (!any_count && wav.samples.size() != samples) || wav.samples.empty()) {
        std::printf("FAIL %s: header '%s', %u channels, %u frames/s, %zu samples\n", argv[1], wav.header_error.c_str(),
                    wav.channels, wav.rate, wav.samples.size());
        return 1;
    }
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        // Sample i of the file is sample first + i of the stream: with FIRST 1000, sample 5 is
        // compared with the card's sample 1005.
        const auto expected = static_cast<int16_t>(sim_sample(&config, first + i));
        if (wav.samples[i] != expected) {
            std::printf("FAIL %s: sample %zu is %d, the card's sample %llu is %d\n", argv[1], i, wav.samples[i],
                        static_cast<unsigned long long>(first + i), expected);
            return 1;
        }
    }
    std::printf("%s: %zu samples equal the card's from sample %llu on\n", argv[1], wav.samples.size(),
                static_cast<unsigned long long>(first));
    return 0;
}
