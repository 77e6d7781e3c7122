/*
 * Turns a pattern into a fixed folder and a list of pieces, literal text or fields of digits, and
 * works from that list from then on. Parsing happens once, in the constructors, and throws on a
 * bad pattern, so the other methods can rely on well-formed pieces. One walk over the pieces
 * builds a file's name, another matches a given name against them, and a check on the kinds of
 * field present decides whether two files of a run could collide. Folders below the fixed one are
 * made separately, from a finished name.
 */
#include "name_pattern.h"

#include "description.h"
#include "file_io.h"
#include "names.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace recording {

namespace {

constexpr int default_number_width = 6;
// The largest uint64_t has 20 digits, so a number never outgrows this width, and name() can format
// it in a small fixed buffer.
constexpr int widest_number = 20;

// The letter of each field, in the order of NamePattern::Field, and the
// digits of the time's fields.
constexpr char field_letters[] = " YmdjHMSfn";
constexpr int time_widths[] = {0, 4, 2, 2, 3, 2, 2, 2, 3};

// strchr also finds the terminating NUL of the list, so a NUL character has to be excluded by
// hand.
bool is_separator(char c) { return std::strchr(path_separators, c) != nullptr && c != '\0'; }

// The levels of a time, coarsest first, as a pattern's fields tell them.
enum Level { year, month, day, hour, minute, second, millisecond, levels };

constexpr double day_seconds = 86400;
// The longest a unit of each level lasts: two times further apart than
// this lie in different units.
constexpr std::array<double, levels> longest_unit{366 * day_seconds, 31 * day_seconds, day_seconds, 3600, 60, 1, 0.001};
// The shortest time after which the fields from a level down repeat: the
// shortest unit of the level above it.
constexpr std::array<double, levels> shortest_cycle{0, 365 * day_seconds, 28 * day_seconds, day_seconds, 3600, 60, 1};
const std::array<const char *, levels> level_names{"year", "month", "day", "hour", "minute", "second", "millisecond"};

// A component the system would not keep as spelled, or that leaves the
// folder; empty when it is fine.
std::string component_fault(const std::string &component) {
    // Components are checked with their fields still unexpanded. That is enough because a field
    // only ever becomes digits, which can add neither a dot nor a refused character.
    if (component == "..") {
        return "climbs out of its folder with '..'";
    }
#ifdef _WIN32
    if (component.find_first_of(":<>\"|?*") != std::string::npos) {
        return "has a character Windows refuses in a name (:<>\"|?*)";
    }
    if (component != "." && !component.empty() && (component.back() == '.' || component.back() == ' ')) {
        return "ends in a dot or a space, which Windows drops";
    }
#endif
    return {};
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

} // namespace

NamePattern::NamePattern(const std::string &pattern) : text_(pattern) { parse(pattern, false); }

// The folder is taken literally, so a '%' in it is no field. An empty one stays empty and means
// the current folder; adding a separator there would turn it into the root.
NamePattern::NamePattern(const std::string &folder, const std::string &pattern) : text_(pattern) {
    folder_ = folder;
    if (!folder_.empty() && !is_separator(folder_.back())) {
        folder_ += '/';
    }
    parse(pattern, true);
}

void NamePattern::parse(const std::string &pattern, bool inside_folder) {
    const std::string shown = "name pattern " + quoted_name(pattern);
    if (pattern.empty()) {
        throw NamePatternError("the name pattern is empty");
    }
    if (is_separator(pattern.back())) {
        throw NamePatternError(shown + " names a folder, not a file");
    }
    size_t rest = 0;
    if (inside_folder) {
        if (is_separator(pattern.front())) {
            throw NamePatternError(shown + " must be relative to its folder " + quoted_name(folder_));
        }
    } else {
        // The folder: every whole component before the first with a field.
        const size_t first_field = pattern.find('%');
        // For "out/run/%Y/%n.wav" the text before the first '%' is "out/run/", which becomes the
        // folder, and parsing goes on at "%Y". For "out/run%n.wav" it is "out/run", so only "out/"
        // is the folder. Without a '%', everything up to the last separator is.
        const std::string before = pattern.substr(0, first_field);
        const size_t end = before.find_last_of(path_separators);
        if (end != std::string::npos) {
            folder_ = pattern.substr(0, end + 1);
            rest = end + 1;
        }
    }
    // Only components after the folder are checked: "../out/%n.wav" is accepted,
    // "out/%Y/../%n.wav" is not.
    size_t start = rest;
    while (start <= pattern.size()) {
        size_t end = pattern.find_first_of(path_separators, start);
        if (end == std::string::npos) {
            end = pattern.size();
        }
        const std::string fault = component_fault(pattern.substr(start, end - start));
        if (!fault.empty()) {
            throw NamePatternError(std::string(shown).append(" ").append(fault));
        }
        start = end + 1;
    }

    for (size_t i = rest; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            append_literal(pattern[i]);
            continue;
        }
        const size_t at = i;
        int width = 0;
        // Reading stops once the width exceeds the limit, so a long row of digits cannot overflow
        // the int. Digits left over are then taken as the field letter and refused below.
        while (i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9' && width <= widest_number) {
            width = width * 10 + (pattern[++i] - '0');
        }
        if (i + 1 == pattern.size()) {
            throw NamePatternError(shown + " ends in a lone '%' (a '%' itself is %%)");
        }
        const char letter = pattern[++i];
        const std::string field = pattern.substr(at, i + 1 - at);
        // More than one character between the '%' and the letter's position means that a width was
        // given, even a zero: %0n is refused, while %n without a width gets the default.
        if (i - at > 1 && (letter != 'n' || width < 1 || width > widest_number)) {
            throw NamePatternError(shown + " has " + quoted_name(field) + ": only %n takes a width, 1 to " +
                                   std::to_string(widest_number));
        }
        if (letter == '%') {
            append_literal('%');
            continue;
        }
        // The search skips the blank that stands for literal text, so "% " is unknown. A NUL would
        // match the end of the list and is refused separately.
        const char *known = std::strchr(field_letters + 1, letter);
        if (known == nullptr || letter == '\0') {
            throw NamePatternError(shown + " has the unknown field " + quoted_name(field) +
                                   " (known: %Y %m %d %j %H %M %S %f %n %%)");
        }
        Piece piece;
        // The letter's position is the field's enum value: 'Y' is at 1, as is Field::year. The
        // letters, the widths, the enum and the values in name() must therefore keep one order.
        piece.field = static_cast<Field>(known - field_letters);
        piece.width = piece.field == Field::number ? (width == 0 ? default_number_width : width)
                                                   : time_widths[static_cast<int>(piece.field)];
        pieces_.push_back(piece);
    }
}

// Neighbouring characters, including the '%' from "%%", join into one literal piece.
void NamePattern::append_literal(char c) {
    if (pieces_.empty() || pieces_.back().field != Field::literal) {
        pieces_.push_back({});
    }
    pieces_.back().text += c;
}

bool NamePattern::has(Field field) const {
    for (const Piece &piece : pieces_) {
        if (piece.field == field) {
            return true;
        }
    }
    return false;
}

// Adding 1000 before the second remainder keeps the milliseconds within 0 to 999 for times before
// the epoch too, where the first remainder is negative: -1 becomes 999.
std::string NamePattern::name(std::chrono::system_clock::time_point start, uint64_t number) const {
    const std::tm fields = utc_fields(start);
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
    // Each field's value, in the order of Field.
    const std::array<unsigned long long, 10> values{0,
                                                    static_cast<unsigned long long>(fields.tm_year + 1900),
                                                    static_cast<unsigned long long>(fields.tm_mon + 1),
                                                    static_cast<unsigned long long>(fields.tm_mday),
                                                    static_cast<unsigned long long>(fields.tm_yday + 1),
                                                    static_cast<unsigned long long>(fields.tm_hour),
                                                    static_cast<unsigned long long>(fields.tm_min),
                                                    static_cast<unsigned long long>(fields.tm_sec),
                                                    static_cast<unsigned long long>((since % 1000 + 1000) % 1000),
                                                    number};
    std::string name = folder_;
    for (const Piece &piece : pieces_) {
        if (piece.field == Field::literal) {
            name += piece.text;
            continue;
        }
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*llu", piece.width, values[static_cast<int>(piece.field)]);
        name += digits;
    }
    return name;
}

bool NamePattern::could_name(const std::string &name) const {
    return name.size() >= folder_.size() && same_name(name.substr(0, folder_.size()), folder_) &&
           could_name_from(0, name, folder_.size());
}

// Matches by trying and backing up, since a number has no fixed length. With %3n%S and "123456", a
// number of three digits leaves one digit too many after the seconds; with four, the seconds take
// "56" and the name ends, so it matches.
bool NamePattern::could_name_from(size_t piece, const std::string &name, size_t at) const {
    if (piece == pieces_.size()) {
        return at == name.size();
    }
    const Piece &here = pieces_[piece];
    if (here.field == Field::literal) {
        return name.size() - at >= here.text.size() && same_name(name.substr(at, here.text.size()), here.text) &&
               could_name_from(piece + 1, name, at + here.text.size());
    }
    size_t digits = 0;
    while (at + digits < name.size() && name[at + digits] >= '0' && name[at + digits] <= '9') {
        ++digits;
    }
    // A number takes its width or more digits, every other field its width.
    const size_t widest = here.field == Field::number ? digits : static_cast<size_t>(here.width);
    // With fewer digits than the width the loop does not run at all, and the piece fails.
    for (size_t length = static_cast<size_t>(here.width); length <= std::min(digits, widest); ++length) {
        if (could_name_from(piece + 1, name, at + length)) {
            return true;
        }
    }
    return false;
}

std::string NamePattern::repeated_names(std::optional<double> spacing, std::optional<double> run_seconds) const {
    if (has(Field::number)) {
        return {};
    }
    const std::string fix = "name pattern " + quoted_name(text_) + " can give two files of one run the same name";
    std::array<bool, levels> told{};
    told[year] = has(Field::year);
    // A day of the year settles both the month and the day, so it stands for the two levels.
    told[month] = has(Field::month) || has(Field::day_of_year);
    told[day] = has(Field::day) || has(Field::day_of_year);
    told[hour] = has(Field::hour);
    told[minute] = has(Field::minute);
    told[second] = has(Field::second);
    told[millisecond] = has(Field::millisecond);
    // Two names are equal only when every run of levels the fields tell
    // is equal: one run that tells the two times apart is enough.
    int finest = -1;
    for (int coarsest = 0; coarsest < levels; ++coarsest) {
        if (!told[coarsest]) {
            continue;
        }
        int last = coarsest;
        while (last + 1 < levels && told[last + 1]) {
            ++last;
        }
        finest = std::max(finest, last);
        // Take %H%M%S with files 10 s apart: 10 is at least the 1 s of the finest level. A run of
        // 3600 s passes, as 3601 is below a day's 86400; a run of 86400 s does not, as the time of
        // day could come round again. An unknown spacing never passes, and an unknown run length
        // passes only for levels that begin with the year.
        const bool apart = spacing && *spacing >= longest_unit[last];
        const bool no_repeat =
            coarsest == year || (run_seconds && *run_seconds + longest_unit[last] <= shortest_cycle[coarsest]);
        if (apart && no_repeat) {
            return {};
        }
        coarsest = last;
    }
    if (finest < 0) {
        return fix + " (it has no field): put %n in it";
    }
    if (!spacing) {
        return fix + " (files may start within one " + level_names[finest] + "): put %n in it";
    }
    if (*spacing < longest_unit[finest]) {
        return fix + " (files start " + seconds_text(*spacing) + " apart; its fields tell times apart to the " +
               level_names[finest] + "): put %n in it";
    }
    // The spacing is enough for the finest level here, so it was the repeat test that failed.
    return fix + " (its fields repeat within the run without the year): put %n or %Y in it";
}

std::string NamePattern::make_folders(const std::string &name) const {
    // Starting after the fixed folder leaves that one alone. For "out/2024/05/a.wav" with the
    // folder "out/", this makes "out/2024" and then "out/2024/05", parents first; the last
    // component has no separator after it and is left for the file. The first failure ends the
    // loop, and folders made before it stay.
    size_t end = folder_.size();
    while ((end = name.find_first_of(path_separators, end)) != std::string::npos) {
        const std::string folder = name.substr(0, end);
        const std::string error = make_folder(folder);
        if (!error.empty()) {
            return "cannot make the folder " + quoted_name(folder) + ": " + error;
        }
        ++end;
    }
    return {};
}

} // namespace recording
