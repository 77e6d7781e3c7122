// Every test program of the host tree locks its cards in a folder of its
// own (see card_lock.h): the cards it serves are its own, and test programs
// that run at once must not see each other's. The processes it starts
// share the folder, so a test of two users of one card sees both.
#include "temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

struct CardLockFolder {
    CardLockFolder() {
        if (std::getenv("CORVANE_LOCK_DIR") == nullptr) {
            folder = test::make_temp_folder("card-locks");
            setenv("CORVANE_LOCK_DIR", folder.c_str(), 1);
            owner = getpid();
        }
    }
    ~CardLockFolder() {
        if (!folder.empty() && getpid() == owner) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    std::filesystem::path folder;
    pid_t owner = 0;
};

const CardLockFolder card_lock_folder;

} // namespace
