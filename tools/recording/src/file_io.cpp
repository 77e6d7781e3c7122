#include "file_io.h"

#include <random>
#include <utility>

namespace recording {

// Six characters, 36 each: a name another run's file takes only by chance,
// and exclusive creation turns that chance into another try.
std::string temporary_name(const std::string &target) {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += letters[pick(generator)];
    }
    return target + "." + suffix + ".partial";
}

File::File(File &&other) noexcept { *this = std::move(other); }

} // namespace recording
