// Whether reading fell behind the card by more than the card holds. The
// card makes samples at its rate from the start command on, keeps up to
// what its buffer holds and drops the rest while nobody reads them; the
// library never says so. Between two moments, the card made at least the
// rate times the time between them, less a tolerance for its clock, and
// what reading took then plus what the buffer can hold at the end is all
// that was kept: the rest is lost for certain. A read that had to wait for
// the card leaves its buffer all but empty, so each such read starts a new
// stretch; stretches add up.
#pragma once

#include <cstdint>

namespace recording {

class LossWatch {
  public:
    // How much slower than nominal the card's clock may run against this
    // computer's before samples are counted lost that were not.
    static constexpr double clock_tolerance = 1e-3;

    LossWatch(double samples_per_second, uint64_t card_holds);

    // A read ended at `seconds` after the start command returned, with `samples_read` taken in all since the
    // start; `waited` when it had to wait for the card to make them.
    void read(double seconds, uint64_t samples_read, bool waited);

    // At least this many were lost.
    uint64_t lost() const { return lost_ + stretch_lost_; }
    // Stretches with a loss, and about when the first began.
    uint64_t stretches() const { return stretches_; }
    double first_loss_seconds() const { return first_loss_seconds_; }

  private:
    double rate_;
    double holds_;
    double from_seconds_ = 0;
    uint64_t from_samples_ = 0;
    uint64_t lost_ = 0;
    uint64_t stretch_lost_ = 0;
    uint64_t stretches_ = 0;
    double first_loss_seconds_ = 0;
};

} // namespace recording
