// The lock of a card: one holder at a time, whoever asks and from where;
// the next one is told who holds it, and the lock is free again once its
// holder lets go or ends.
#include "card_lock.h"

#include "acquisition.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>
#endif

namespace recording {
namespace {

int process_id() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

std::string in_use_by(int32_t card, int process) {
    return "card " + std::to_string(card) + " is in use by process " + std::to_string(process);
}

TEST(CardLock, OneHolderAtATimeInThisThreadAndAnother) {
    CardLock first;
    ASSERT_EQ("", first.take(7));
    EXPECT_TRUE(first.held());
    CardLock second;
    EXPECT_EQ(in_use_by(7, process_id()), second.take(7));
    EXPECT_FALSE(second.held());
    std::string from_another_thread;
    std::thread([&] { from_another_thread = CardLock().take(7); }).join();
    EXPECT_EQ(in_use_by(7, process_id()), from_another_thread);
    // Another card is another lock.
    EXPECT_EQ("", CardLock().take(8));
    first.release();
    EXPECT_FALSE(first.held());
    EXPECT_EQ("", second.take(7));
}

TEST(CardLock, MovesWithItsHolder) {
    CardLock taken;
    ASSERT_EQ("", taken.take(6));
    CardLock holder = std::move(taken);
    EXPECT_FALSE(taken.held());
    EXPECT_TRUE(holder.held());
    EXPECT_EQ(in_use_by(6, process_id()), CardLock().take(6));
    holder = CardLock();
    EXPECT_EQ("", CardLock().take(6));
}

// A library whose cards are all missing, and which counts the opens.
int opens = 0;
int32_t VXR_CALL counted_open(int32_t) {
    ++opens;
    return -1;
}
int32_t VXR_CALL refused(int32_t) { return 0; }
int32_t VXR_CALL refused_configure(int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t VXR_CALL refused_read(void *, int32_t, int32_t) { return 0; }

// Reading a card that another user holds opens nothing and says so.
TEST(CardLock, ReadingALockedCardDoesNotOpenIt) {
    const CardLibrary library{counted_open, refused_configure, refused, refused, refused_read, refused};
    const ReadPlan plan{1000, 256, 2, simulated_card_holds};
    CardLock other_user;
    ASSERT_EQ("", other_user.take(4));
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        opens = 0;
        CardReading reading(library, CardSettings{4, 1, 48000, 0}, plan);
        AcquisitionResult result;
        EXPECT_FALSE(reading.start([](const uint8_t *, uint32_t) {}, [] { return false; }, result));
        reading.finish(result);
        EXPECT_EQ(ExitCode::no_card, result.status);
        EXPECT_EQ(locked, result.card_in_use);
        EXPECT_EQ(locked ? 0 : 1, opens);
        ASSERT_FALSE(result.messages.empty());
        EXPECT_EQ(locked, result.messages[0].rfind("card 4 is in use by process ", 0) == 0) << result.messages[0];
        other_user.release();
    }
}

#ifndef _WIN32
// Another process holds it until it is killed, which lets go of it.
TEST(CardLock, HeldByAnotherProcessUntilItEnds) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t holder = fork();
    if (holder == 0) {
        CardLock lock;
        const char taken = lock.take(5).empty() ? 'y' : 'n';
        (void)!write(ready[1], &taken, 1);
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(1, read(ready[0], &taken, 1));
    ASSERT_EQ('y', taken);
    EXPECT_EQ(in_use_by(5, holder), CardLock().take(5));
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ("", CardLock().take(5));
}
#endif

} // namespace
} // namespace recording
