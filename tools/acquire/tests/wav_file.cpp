#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace acquire::test {

namespace {

uint32_t u16(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t u32(const std::vector<uint8_t> &b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }
uint64_t u64(const std::vector<uint8_t> &b, size_t at) { return u32(b, at) | uint64_t{u32(b, at + 4)} << 32; }
bool tag(const std::vector<uint8_t> &b, size_t at, const char *four) { return std::memcmp(&b[at], four, 4) == 0; }

// After the samples: a "bext" chunk and a LIST chunk of INFO whose comment
// is the description, filling the file. Returns what differs.
std::string read_trailer(const std::vector<uint8_t> &bytes, size_t at, WavFile &wav) {
    if (at + 8 > bytes.size() || !tag(bytes, at, "bext") || u32(bytes, at + 4) != 602) {
        return "after the samples, no bext chunk of 602 bytes";
    }
    wav.has_broadcast_extension = true;
    at += 8 + 602;
    if (at + 20 > bytes.size() || !tag(bytes, at, "LIST") || !tag(bytes, at + 8, "INFO") ||
        !tag(bytes, at + 12, "ICMT") || u32(bytes, at + 4) != 4 + 8 + u32(bytes, at + 16) ||
        at + 8 + u32(bytes, at + 4) != bytes.size()) {
        return "after the bext chunk, no LIST chunk with one comment that ends the file";
    }
    const char *comment = reinterpret_cast<const char *>(&bytes[at + 20]);
    wav.description.assign(comment, strnlen(comment, u32(bytes, at + 16)));
    return {};
}

} // namespace

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string file_text(const std::string &path) {
    const std::vector<uint8_t> bytes = file_bytes(path);
    return {bytes.begin(), bytes.end()};
}

WavFile read_wav(const std::vector<uint8_t> &bytes) {
    // RIFF WAVE, JUNK (28), fmt (16), data; or RF64 WAVE, ds64 (28), fmt, data.
    constexpr size_t header = 80;
    WavFile wav;
    if (bytes.size() < header) {
        wav.header_error = "only " + std::to_string(bytes.size()) + " bytes";
        return wav;
    }
    wav.rf64 = tag(bytes, 0, "RF64");
    wav.channels = u16(bytes, 58);
    wav.rate = u32(bytes, 60);
    const uint64_t riff_bytes = wav.rf64 ? u64(bytes, 20) : u32(bytes, 4);
    const uint64_t data_bytes = wav.rf64 ? u64(bytes, 28) : u32(bytes, 76);
    const uint32_t see_ds64 = 0xFFFFFFFFu;
    if (!tag(bytes, 0, wav.rf64 ? "RF64" : "RIFF") || !tag(bytes, 8, "WAVE") ||
        !tag(bytes, 12, wav.rf64 ? "ds64" : "JUNK") || u32(bytes, 16) != 28 || !tag(bytes, 48, "fmt ") ||
        !tag(bytes, 72, "data")) {
        wav.header_error = "chunk tags differ";
    } else if (wav.rf64 && (u32(bytes, 4) != see_ds64 || u32(bytes, 76) != see_ds64 || u32(bytes, 44) != 0 ||
                            u64(bytes, 36) != data_bytes / (2 * wav.channels))) {
        wav.header_error = "RF64 32-bit sizes, sample count or table do not fit its ds64 chunk";
    } else if (u32(bytes, 52) != 16 || u16(bytes, 56) != 1 || u16(bytes, 70) != 16) {
        wav.header_error = "not a 16-bit PCM format chunk";
    } else if (u32(bytes, 64) != wav.rate * 2 * wav.channels || u16(bytes, 68) != 2 * wav.channels) {
        wav.header_error = "byte rate " + std::to_string(u32(bytes, 64)) + " or block align " +
                           std::to_string(u16(bytes, 68)) + " do not fit the channels and rate";
    } else if (riff_bytes != bytes.size() - 8 || data_bytes > bytes.size() - header) {
        wav.header_error = "RIFF size " + std::to_string(riff_bytes) + ", data size " + std::to_string(data_bytes) +
                           " in a file of " + std::to_string(bytes.size()) + " bytes";
    } else if (data_bytes != bytes.size() - header) {
        wav.header_error = read_trailer(bytes, header + data_bytes, wav);
    }
    const size_t end = wav.header_error.empty() ? header + data_bytes : bytes.size();
    for (size_t at = header; at + 1 < end; at += 2) {
        wav.samples.push_back(static_cast<int16_t>(u16(bytes, at)));
    }
    return wav;
}

std::string difference_from_card(const std::vector<int16_t> &samples, const sim_config &config) {
    for (size_t n = 0; n < samples.size(); ++n) {
        const auto expected = static_cast<int16_t>(sim_sample(&config, n));
        if (samples[n] != expected) {
            return "sample " + std::to_string(n) + " is " + std::to_string(samples[n]) + ", the card sends " +
                   std::to_string(expected);
        }
    }
    return {};
}

} // namespace acquire::test
