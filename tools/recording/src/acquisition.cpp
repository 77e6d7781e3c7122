#include "acquisition.h"

#include "block_ring.h"
#include "card_lock.h"
#include "loss_watch.h"

#include <corvane.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

namespace recording {

namespace {

// VXR_DataIn reads at most 32,512 samples per request: a block of that many
// per channel is whole requests, all of them full, and whole frames.
constexpr uint32_t chunk_samples = 32512;
constexpr uint32_t packet_samples = 256;
constexpr double longest_read_seconds = 0.25;
// Blocks that are ready together go to the outputs in one write of up to
// this much: far fewer, larger writes than one per block, which the target
// takes faster, while the reader still reads in single blocks.
constexpr size_t write_bytes = size_t{4} << 20;

std::string card_text(const CardSettings &settings) { return "card " + std::to_string(settings.card); }

} // namespace

void AcquisitionResult::fail(ExitCode code, std::string message) {
    if (status == ExitCode::success) {
        status = code;
    }
    messages.push_back(std::move(message));
}

uint32_t block_samples_for(uint32_t channels, int32_t samples_per_second) {
    const uint32_t unit = std::lcm(packet_samples, channels);
    const auto units = static_cast<uint32_t>(longest_read_seconds * samples_per_second / unit);
    return std::clamp(units * unit, unit, chunk_samples * channels);
}

size_t ring_blocks_for(double seconds, int32_t card_rate, uint32_t block_samples) {
    const double blocks = std::ceil(seconds * card_rate / block_samples);
    return blocks < 2 ? 2 : static_cast<size_t>(blocks);
}

namespace {

// Reads on a thread of its own and stops the card as soon as reading ends;
// hands the blocks to the sink on this thread meanwhile. False when no
// thread could be started, and the card still runs.
bool stream_blocks(int32_t device, const std::string &card, int32_t rate, const ReadPlan &plan, BlockRing &ring,
                   const ReadSink &read_sink, const BlockSink &sink, const ProgressSink &progress,
                   const StopRequest &stop_requested, AcquisitionResult &result) {
    LossWatch losses(rate, plan.card_holds);
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    std::atomic<uint64_t> samples_read{0};
    std::string read_error;
    bool interrupted = false;
    double seconds = 0;
    bool stopped = false;
    std::thread reader;
    try {
        reader = std::thread([&] {
            uint64_t done = 0;
            while (done < plan.samples) {
                if (stop_requested()) {
                    interrupted = true;
                    break;
                }
                uint8_t *block = ring.free_block();
                if (block == nullptr) {
                    // The outputs gave up; after an interrupt that is how
                    // it ended.
                    interrupted = stop_requested();
                    break;
                }
                const auto count = static_cast<uint32_t>(std::min<uint64_t>(plan.block_samples, plan.samples - done));
                const double asked_at = elapsed();
                if (VXR_DataIn(block, static_cast<int32_t>(count), device) == 0) {
                    read_error = "reading from " + card + " failed after " + std::to_string(done) + " of " +
                                 std::to_string(plan.samples) + " samples";
                    break;
                }
                read_sink(block, count);
                done += count;
                // Taking samples the card holds is far quicker than a quarter
                // of the time the card needs to make them.
                const double read_at = elapsed();
                losses.read(read_at, done, read_at - asked_at >= 0.25 * count / rate);
                samples_read.store(done);
                ring.fill_block(count);
            }
            seconds = elapsed();
            // At once, not after the outputs have caught up: a card left
            // running would overflow its buffer meanwhile.
            stopped = VXR_Stop(device) != 0;
            ring.finish();
        });
    } catch (const std::system_error &error) {
        result.fail(ExitCode::out_of_memory, "cannot start the thread that reads " + card + ": " + error.what());
        return false;
    }

    const size_t most_blocks = write_bytes / (2 * size_t{plan.block_samples});
    const uint8_t *samples = nullptr;
    uint32_t count = 0;
    bool out_of_memory = false;
    while (!out_of_memory && ring.next_blocks(most_blocks, samples, count)) {
        // Memory that cannot be had ends the writing, not the process,
        // which cannot end while the reader runs.
        try {
            std::string output_error = sink(samples, count);
            ring.release_blocks();
            if (!output_error.empty()) {
                result.fail(ExitCode::output_failed, std::move(output_error));
                ring.close();
            }
            progress(samples_read.load(), elapsed(), ring.fill());
        } catch (const std::bad_alloc &) {
            out_of_memory = true;
            ring.close();
        }
    }
    reader.join();
    if (out_of_memory) {
        result.fail(ExitCode::out_of_memory, "out of memory while writing the outputs; each keeps what it holds");
    }
    if (!read_error.empty()) {
        result.fail(ExitCode::read_failed, read_error);
    }
    if (!stopped) {
        result.fail(ExitCode::stop_failed, card + " did not stop");
    }
    if (losses.lost() != 0) {
        char when[32];
        std::snprintf(when, sizeof when, "%.3f s", losses.first_loss_seconds());
        result.fail(ExitCode::samples_lost,
                    "reading fell behind " + card + " by more than the " + std::to_string(plan.card_holds) +
                        " samples it holds: at least " + std::to_string(losses.lost()) +
                        " samples are missing from what was read, the first from about " + when + " of it on" +
                        (losses.stretches() > 1 ? " (in " + std::to_string(losses.stretches()) + " places)" : "") +
                        "; a larger --buffer or a faster output helps, and --card-buffer says what the card holds");
    }
    result.samples_lost = losses.lost();
    result.first_loss_seconds = losses.first_loss_seconds();
    result.samples_read = samples_read.load();
    result.seconds = seconds;
    result.interrupted = interrupted;
    result.ring_full_seconds = ring.full_seconds();
    return true;
}

} // namespace

AcquisitionResult acquire_samples(const CardSettings &settings, const ReadPlan &plan, const ReadSink &read_sink,
                                  const BlockSink &sink, const ProgressSink &progress,
                                  const StopRequest &stop_requested) {
    AcquisitionResult result;
    const std::string card = card_text(settings);
    // Before the card starts, so that nothing is allocated while it runs.
    std::optional<BlockRing> ring;
    try {
        ring.emplace(plan.ring_blocks, plan.block_samples);
    } catch (const std::bad_alloc &) {
        char size[32];
        const double ring_bytes = 2.0 * static_cast<double>(plan.block_samples) * static_cast<double>(plan.ring_blocks);
        std::snprintf(size, sizeof size, "%.1f MB", ring_bytes / 1e6);
        result.fail(ExitCode::out_of_memory, std::string("cannot allocate the ring of ") + size +
                                                 " between reading and writing: out of memory (a smaller --buffer "
                                                 "needs less)");
        return result;
    }
    CardLock lock;
    if (std::string in_use = lock.take(settings.card); !in_use.empty()) {
        result.fail(ExitCode::no_card, in_use + "; it reads one program at a time");
        return result;
    }
    const int32_t device = VXR_OpenDevice(settings.card);
    if (device == -1) {
        result.fail(ExitCode::no_card,
                    "no card " + std::to_string(settings.card) +
                        ": it cannot be opened. Check that the card is plugged in, that its driver is installed "
                        "and running, that no other program has it open, and the card number (0 to 9).");
        return result;
    }

    bool streamed = false;
    if (VXR_Configure(settings.mode, settings.rate, settings.option, device) == 0) {
        result.fail(ExitCode::configure_failed,
                    card + " did not accept the configuration (mode " + std::to_string(settings.mode) + ", rate " +
                        std::to_string(settings.rate) + ", option " + std::to_string(settings.option) + ")");
    } else if (VXR_Start(device) == 0) {
        result.fail(ExitCode::start_failed, card + " did not start");
    } else {
        streamed =
            stream_blocks(device, card, settings.rate, plan, *ring, read_sink, sink, progress, stop_requested, result);
    }
    // Streaming stopped the card itself as soon as reading ended.
    if (!streamed && VXR_Stop(device) == 0) {
        result.fail(ExitCode::stop_failed, card + " did not stop");
    }
    if (VXR_CloseDevice(device) == 0) {
        result.fail(ExitCode::close_failed, "closing " + card + " failed");
    }
    return result;
}

} // namespace recording
