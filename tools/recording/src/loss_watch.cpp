#include "loss_watch.h"

#include <algorithm>

namespace recording {

LossWatch::LossWatch(double samples_per_second, uint64_t card_holds)
    : nominal_rate_(samples_per_second), rate_(samples_per_second * (1 - clock_tolerance)), holds_(card_holds) {}

void LossWatch::count(const Shortfall &shortfall) {
    if (stretches_ == 0 || shortfall.stretch != counted_stretch_) {
        if (stretches_ == 0) {
            first_loss_seconds_ = static_cast<double>(shortfall.inside_after) / nominal_rate_;
        }
        ++stretches_;
        lost_ += stretch_lost_;
        stretch_lost_ = 0;
        counted_stretch_ = shortfall.stretch;
    }
    stretch_lost_ = std::max(stretch_lost_, shortfall.samples);
}

void LossWatch::take_inside(uint64_t samples_read) {
    size_t inside = 0;
    while (inside < waiting_count_ && waiting_[inside].inside_after < samples_read) {
        count(waiting_[inside]);
        ++inside;
    }
    std::move(waiting_.begin() + static_cast<std::ptrdiff_t>(inside),
              waiting_.begin() + static_cast<std::ptrdiff_t>(waiting_count_), waiting_.begin());
    waiting_count_ -= inside;
}

void LossWatch::read(double seconds, uint64_t samples_read, bool waited) {
    const double made = rate_ * (seconds - from_seconds_);
    const double beyond = made - static_cast<double>(samples_read - from_samples_) - static_cast<double>(holds_);
    if (beyond >= 1 && static_cast<uint64_t>(beyond) > stretch_seen_) {
        stretch_seen_ = static_cast<uint64_t>(beyond);
        // The card filled up with the samples after those read before this
        // read, and dropped what came after them.
        if (waiting_count_ == waiting_.size()) {
            std::move(waiting_.begin() + 1, waiting_.end(), waiting_.begin());
            --waiting_count_;
        }
        waiting_[waiting_count_++] = Shortfall{previous_samples_ + holds_, stretch_seen_, stretch_};
    }
    take_inside(samples_read);
    previous_samples_ = samples_read;
    if (waited) {
        ++stretch_;
        stretch_seen_ = 0;
        from_seconds_ = seconds;
        from_samples_ = samples_read;
    }
}

} // namespace recording
