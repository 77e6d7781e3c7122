// Names of the files of one run that writes many (a recording split into
// files, one file per event), made from a pattern with the file's start time
// and its number in the run:
//
//   %Y year (4 digits)   %m month 01-12     %d day 01-31   %j day of the year 001-366
//   %H hour 00-23        %M minute 00-59    %S second 00-59   %f millisecond 000-999
//   %n the file's number in the run, from 1, at least 6 digits (%3n: at least 3)
//   %% a '%'
//
// Times are UTC, as the recording's description gives them, so that names
// neither repeat nor jump when the clocks change. A pattern names files in
// its folder: its first components without a field, or the current folder.
// The components after it may hold fields and are made as needed; none of
// them climbs out ("..").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace recording {

class NamePatternError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class NamePattern {
  public:
    // Throws NamePatternError, saying what is wrong, for an empty pattern or
    // one that names a folder, an unknown field, a '%' at the end, a width on
    // another field than %n, and a component after the folder that climbs out
    // or that the system would not keep as spelled.
    explicit NamePattern(const std::string &pattern);
    // A pattern for names inside `folder`: relative, and nowhere "..".
    NamePattern(const std::string &folder, const std::string &pattern);

    // The name of the file that starts at `start` and is `number`th in the run.
    std::string name(std::chrono::system_clock::time_point start, uint64_t number) const;

    // Why two files of one run could take one name, empty when they cannot:
    // when the pattern has no %n, its time fields must tell apart files that
    // start `spacing` seconds apart or more, through a run of `run_seconds`
    // (either empty when not known, as for events or a run until interrupted).
    std::string repeated_names(std::optional<double> spacing, std::optional<double> run_seconds) const;

    // Whether name() could give `name`, as the system compares names, for
    // some start and number: a name another output of the run has.
    bool could_name(const std::string &name) const;

    // Makes the folders of `name` (one that name() gave) below folder(); the
    // folder itself must exist. Returns an error message, empty on success.
    std::string make_folders(const std::string &name) const;

    const std::string &text() const { return text_; }
    // Where the names are; empty for the current folder.
    const std::string &folder() const { return folder_; }

  private:
    enum class Field { literal, year, month, day, day_of_year, hour, minute, second, millisecond, number };
    struct Piece {
        Field field = Field::literal;
        std::string text;
        int width = 0;
    };

    void parse(const std::string &pattern, bool inside_folder);
    void append_literal(char c);
    bool has(Field field) const;
    // Whether pieces_ from `piece` on could give `name` from `at` on.
    bool could_name_from(size_t piece, const std::string &name, size_t at) const;

    std::string text_;
    std::string folder_;
    // What follows folder_ and its separator.
    std::vector<Piece> pieces_;
};

} // namespace recording
