// One program at a time per card. The driver lets a second open share the
// card, and two programs reading it would each take every other block of
// one stream; so whatever uses a card holds its lock meanwhile, across
// processes, and the system lets go of it when the process ends however it
// ends. On Linux the lock is `corvane-card-N.lock` in /run/lock (or the
// folder CORVANE_LOCK_DIR names), locked with flock and holding the
// holder's process ID; on Windows the named mutex `Global\corvane-card-N`,
// with the holder's process ID beside it. The library itself takes no
// lock: a program of its own that opens the card does not see it.
#pragma once

#include <cstdint>
#include <string>

namespace recording {

class CardLock {
  public:
    CardLock() = default;
    ~CardLock();
    CardLock(CardLock &&other) noexcept;
    CardLock &operator=(CardLock &&other) noexcept;
    CardLock(const CardLock &) = delete;
    CardLock &operator=(const CardLock &) = delete;

    // Takes the lock of `card` for as long as this lives, or until
    // release(). Empty when it is held now, or when the system has no
    // place for locks (the card is then used as it would be without);
    // otherwise why not, as "card N is in use by process P".
    std::string take(int32_t card);
    void release();
    bool held() const;

  private:
#ifdef _WIN32
    void *mutex_ = nullptr;
    void *holder_ = nullptr;
#else
    int descriptor_ = -1;
    std::string path_;
#endif
};

} // namespace recording
