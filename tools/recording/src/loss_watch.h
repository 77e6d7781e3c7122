// Whether reading fell behind the card by more than the card holds. The
// card makes samples at its rate from the start command on, keeps up to
// what its buffer holds and drops the rest while nobody reads them; the
// library never says so. Between two moments, the card made at least the
// rate times the time between them, less a tolerance for its clock, and
// what reading took then plus what the buffer can hold at the end is all
// that was kept: the rest is lost for certain. A read that had to wait for
// the card leaves its buffer all but empty, so each such read starts a new
// stretch; stretches add up.
//
// What the card dropped lies after what its buffer held when it filled,
// the samples after those read before the read that saw the shortfall: it
// counts from the read that goes past them on, so that a run that ends
// while it still reads what the card held (its count reached, or
// interrupted) loses nothing of what it delivered.
#pragma once

#include <array>
#include <cstddef>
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

    // At least this many are missing from the samples read so far.
    uint64_t lost() const { return lost_ + stretch_lost_; }
    // Stretches with such a loss, and about where in the samples read the
    // first one is, in seconds at the card's rate.
    uint64_t stretches() const { return stretches_; }
    double first_loss_seconds() const { return first_loss_seconds_; }

  private:
    // A shortfall seen at a read, not yet inside what was read.
    struct Shortfall {
        // Where the dropped samples begin in what is read.
        uint64_t inside_after;
        uint64_t samples;
        uint64_t stretch;
    };
    void take_inside(uint64_t samples_read);
    void count(const Shortfall &shortfall);

    double nominal_rate_;
    double rate_;
    uint64_t holds_;
    double from_seconds_ = 0;
    uint64_t from_samples_ = 0;
    uint64_t previous_samples_ = 0;
    uint64_t stretch_ = 0;
    // The largest shortfall of this stretch so far, seen or not yet inside.
    uint64_t stretch_seen_ = 0;
    // Shortfalls waiting to be inside what was read, oldest first, without
    // allocation while the card runs. When it is full the oldest goes: the
    // count stays a lower bound.
    std::array<Shortfall, 64> waiting_{};
    size_t waiting_count_ = 0;
    uint64_t lost_ = 0;
    uint64_t counted_stretch_ = 0;
    uint64_t stretch_lost_ = 0;
    uint64_t stretches_ = 0;
    double first_loss_seconds_ = 0;
};

} // namespace recording
