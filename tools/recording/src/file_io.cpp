#include "file_io.h"

#include <random>
#include <utility>

namespace recording {

// Six characters, 36 each: a name another run's file takes only by chance,
// and exclusive creation turns that chance into another try. A target whose
// name leaves no room for them gives up the end of its name, never part of
// a character.
std::string temporary_name(const std::string &target) {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string suffix = ".";
    for (int i = 0; i < 6; ++i) {
        suffix += letters[pick(generator)];
    }
    suffix += ".partial";
    const size_t separator = target.find_last_of(path_separators);
    const size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    size_t name_end = target.size();
    if (name_end - name_start + suffix.size() > name_limit) {
        name_end = name_start + name_limit - suffix.size();
        while (name_end > name_start && (static_cast<unsigned char>(target[name_end]) & 0xC0) == 0x80) {
            --name_end;
        }
    }
    return target.substr(0, name_end) + suffix;
}

File::File(File &&other) noexcept { *this = std::move(other); }

} // namespace recording
