#include "acquisition.h"

#include <corvane.h>

#include <algorithm>
#include <chrono>

namespace acquire {

namespace {

// VXR_DataIn reads at most 32,512 samples per request: blocks of whole
// such chunks keep every request of a block but the last one full.
constexpr uint32_t chunk_samples = 32512;
constexpr uint32_t chunks_per_block = 4;

std::string card_text(const CardSettings &settings) { return "card " + std::to_string(settings.card); }

} // namespace

void AcquisitionResult::fail(ExitCode code, std::string message) {
    if (status == ExitCode::success) {
        status = code;
    }
    messages.push_back(std::move(message));
}

uint32_t block_samples_for(uint32_t channels) { return chunks_per_block * chunk_samples * channels; }

AcquisitionResult acquire_samples(const CardSettings &settings, uint64_t samples, uint32_t block_samples,
                                  const BlockSink &sink, const ProgressSink &progress) {
    AcquisitionResult result;
    const std::string card = card_text(settings);
    const int32_t device = VXR_OpenDevice(settings.card);
    if (device == -1) {
        result.fail(ExitCode::no_card,
                    "no card " + std::to_string(settings.card) +
                        ": it cannot be opened. Check that the card is plugged in, that its driver is installed "
                        "and running, that no other program has it open, and the card number (0 to 9).");
        return result;
    }

    if (VXR_Configure(settings.mode, settings.rate, settings.option, device) == 0) {
        result.fail(ExitCode::configure_failed, card + " did not accept the configuration (mode " +
                                                    std::to_string(settings.mode) + ", rate " +
                                                    std::to_string(settings.rate) + ", option " +
                                                    std::to_string(settings.option) + ")");
    } else if (VXR_Start(device) == 0) {
        result.fail(ExitCode::start_failed, card + " did not start");
    } else {
        std::vector<uint8_t> buffer(2 * static_cast<size_t>(block_samples));
        const auto started = std::chrono::steady_clock::now();
        const auto elapsed = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        while (result.samples_read < samples) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(block_samples, samples - result.samples_read));
            if (VXR_DataIn(buffer.data(), static_cast<int32_t>(count), device) == 0) {
                result.fail(ExitCode::read_failed, "reading from " + card + " failed after " +
                                                       std::to_string(result.samples_read) + " of " +
                                                       std::to_string(samples) + " samples");
                break;
            }
            result.samples_read += count;
            std::string output_error = sink(buffer.data(), count);
            if (!output_error.empty()) {
                result.fail(ExitCode::output_failed, std::move(output_error));
                break;
            }
            progress(result.samples_read, elapsed());
        }
        result.seconds = elapsed();
    }

    if (VXR_Stop(device) == 0) {
        result.fail(ExitCode::stop_failed, card + " did not stop");
    }
    if (VXR_CloseDevice(device) == 0) {
        result.fail(ExitCode::close_failed, "closing " + card + " failed");
    }
    return result;
}

} // namespace acquire
