#include "loss_watch.h"

namespace recording {

LossWatch::LossWatch(double samples_per_second, uint64_t card_holds)
    : rate_(samples_per_second * (1 - clock_tolerance)), holds_(static_cast<double>(card_holds)) {}

void LossWatch::read(double seconds, uint64_t samples_read, bool waited) {
    const double made = rate_ * (seconds - from_seconds_);
    const double beyond = made - static_cast<double>(samples_read - from_samples_) - holds_;
    if (beyond >= 1 && static_cast<uint64_t>(beyond) > stretch_lost_) {
        if (stretch_lost_ == 0) {
            if (stretches_ == 0) {
                // The buffer was full about this long before.
                first_loss_seconds_ = seconds - beyond / rate_;
            }
            ++stretches_;
        }
        stretch_lost_ = static_cast<uint64_t>(beyond);
    }
    if (waited) {
        lost_ += stretch_lost_;
        stretch_lost_ = 0;
        from_seconds_ = seconds;
        from_samples_ = samples_read;
    }
}

} // namespace recording
