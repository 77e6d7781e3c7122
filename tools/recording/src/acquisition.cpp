#include "acquisition.h"

#include "absent_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <numeric>
#include <system_error>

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
    failures.push_back(code);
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

CardReading::CardReading(const CardLibrary &library, const CardSettings &settings, const ReadPlan &plan)
    : library_(library), settings_(settings), plan_(plan), card_(card_text(settings)),
      losses_(settings.rate, plan.card_holds) {}

CardReading::~CardReading() {
    if (!finished_) {
        AcquisitionResult ignored;
        finish(ignored);
    }
}

double CardReading::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

bool CardReading::start(ReadSink read_sink, StopRequest stop_requested, AcquisitionResult &result) {
    read_sink_ = std::move(read_sink);
    stop_requested_ = std::move(stop_requested);
    // Before the card starts, so that nothing is allocated while it runs.
    try {
        ring_.emplace(plan_.ring_blocks, plan_.block_samples);
    } catch (const std::bad_alloc &) {
        char size[32];
        const double ring_bytes =
            2.0 * static_cast<double>(plan_.block_samples) * static_cast<double>(plan_.ring_blocks);
        std::snprintf(size, sizeof size, "%.1f MB", ring_bytes / 1e6);
        result.fail(ExitCode::out_of_memory, std::string("cannot allocate the ring of ") + size +
                                                 " between reading and writing: out of memory (a smaller --buffer "
                                                 "needs less)");
        return false;
    }
    if (std::string in_use = lock_.take(settings_.card); !in_use.empty()) {
        result.card_in_use = true;
        result.fail(ExitCode::no_card, in_use + "; it reads one program at a time");
        return false;
    }
    device_ = library_.open_device(settings_.card);
    if (device_ == -1) {
        result.fail(ExitCode::no_card, absent_card_message(settings_.card, library_));
        return false;
    }
    if (library_.configure(settings_.mode, settings_.rate, settings_.option, device_) == 0) {
        result.fail(ExitCode::configure_failed,
                    card_ + " did not accept the configuration (mode " + std::to_string(settings_.mode) + ", rate " +
                        std::to_string(settings_.rate) + ", option " + std::to_string(settings_.option) + ")");
        return false;
    }
    if (library_.start(device_) == 0) {
        result.fail(ExitCode::start_failed, card_ + " did not start");
        return false;
    }
    started_ = std::chrono::steady_clock::now();
    if (plan_.started) {
        plan_.started();
    }
    try {
        reader_ = std::thread([this] { read_blocks(); });
    } catch (const std::system_error &error) {
        result.fail(ExitCode::out_of_memory, "cannot start the thread that reads " + card_ + ": " + error.what());
        return false;
    }
    return true;
}

void CardReading::read_blocks() {
    uint64_t done = 0;
    while (done < plan_.samples) {
        if (stop_requested_()) {
            interrupted_ = true;
            break;
        }
        uint8_t *block = ring_->free_block();
        if (block == nullptr) {
            // The taker gave up; after an interrupt that is how it ended.
            interrupted_ = stop_requested_();
            break;
        }
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(plan_.block_samples, plan_.samples - done));
        const double asked_at = elapsed();
        // Before the read as well as after it: the card's buffer is at its
        // fullest here, after a stall, so a loss smaller than this block
        // shows only here.
        losses_.read(asked_at, done, false);
        if (library_.data_in(block, static_cast<int32_t>(count), device_) == 0) {
            read_error_ = "reading from " + card_ + " failed after " + std::to_string(done) + " of " +
                          std::to_string(plan_.samples) + " samples";
            break;
        }
        read_sink_(block, count);
        done += count;
        // Taking samples the card holds is far quicker than a quarter of the
        // time the card needs to make them.
        const double read_at = elapsed();
        losses_.read(read_at, done, read_at - asked_at >= 0.25 * count / settings_.rate);
        first_loss_seconds_.store(losses_.first_loss_seconds());
        samples_lost_.store(losses_.lost());
        samples_read_.store(done);
        ring_->fill_block(count);
    }
    seconds_ = elapsed();
    // At once, not after the taker has caught up: a card left running would
    // overflow its buffer meanwhile.
    stopped_ = library_.stop(device_) != 0;
    ring_->finish();
}

void CardReading::finish(AcquisitionResult &result) {
    finished_ = true;
    if (device_ == -1) {
        return;
    }
    if (reader_.joinable()) {
        reader_.join();
        if (!read_error_.empty()) {
            result.fail(ExitCode::read_failed, read_error_);
        }
        if (!stopped_) {
            result.fail(ExitCode::stop_failed, card_ + " did not stop");
        }
        if (losses_.lost() != 0) {
            char when[32];
            std::snprintf(when, sizeof when, "%.3f s", losses_.first_loss_seconds());
            result.fail(
                ExitCode::samples_lost,
                "reading fell behind " + card_ + " by more than the " + std::to_string(plan_.card_holds) +
                    " samples it holds: at least " + std::to_string(losses_.lost()) +
                    " samples are missing from what was read, the first from about " + when + " of it on" +
                    (losses_.stretches() > 1 ? " (in " + std::to_string(losses_.stretches()) + " places)" : "") +
                    "; a larger --buffer or a faster output helps, and --card-buffer says what the card "
                    "holds");
        }
        result.samples_lost = losses_.lost();
        result.first_loss_seconds = losses_.first_loss_seconds();
        result.samples_read = samples_read_.load();
        result.seconds = seconds_;
        result.interrupted = interrupted_;
        result.ring_full_seconds = ring_->full_seconds();
    } else if (library_.stop(device_) == 0) {
        result.fail(ExitCode::stop_failed, card_ + " did not stop");
    }
    if (library_.close_device(device_) == 0) {
        result.fail(ExitCode::close_failed, "closing " + card_ + " failed");
    }
    lock_.release();
}

AcquisitionResult acquire_samples(const CardSettings &settings, const ReadPlan &plan, const ReadSink &read_sink,
                                  const BlockSink &sink, const ProgressSink &progress,
                                  const StopRequest &stop_requested, const CardLibrary &library) {
    AcquisitionResult result;
    CardReading reading(library, settings, plan);
    if (reading.start(read_sink, stop_requested, result)) {
        BlockRing &ring = reading.ring();
        const size_t most_blocks = write_bytes / (2 * size_t{plan.block_samples});
        const uint8_t *samples = nullptr;
        uint32_t count = 0;
        bool out_of_memory = false;
        uint64_t losses_told = 0;
        while (!out_of_memory && ring.next_blocks(most_blocks, samples, count)) {
            if (plan.losses && reading.samples_lost() > losses_told) {
                losses_told = reading.samples_lost();
                plan.losses(losses_told, reading.first_loss_seconds());
            }
            // Memory that cannot be had ends the writing, not the process,
            // which cannot end while the reader runs.
            try {
                std::string output_error = sink(samples, count);
                ring.release_blocks();
                if (!output_error.empty()) {
                    result.fail(ExitCode::output_failed, std::move(output_error));
                    ring.close();
                }
                progress(reading.samples_read(), reading.elapsed(), ring.fill());
            } catch (const std::bad_alloc &) {
                out_of_memory = true;
                ring.close();
            }
        }
        if (out_of_memory) {
            result.fail(ExitCode::out_of_memory, "out of memory while writing the outputs; each keeps what it holds");
        }
    }
    reading.finish(result);
    return result;
}

} // namespace recording
