/*
 * Pins down NamePattern, which turns a pattern with % fields into file names, by comparing its
 * answers with tables of expected ones. Expansion uses one fixed start time, so expected names can
 * be spelled out in UTC. Further tests ask whether a given name could come from a pattern, whether
 * names could repeat within a run, and whether bad patterns are refused at construction with a
 * message naming the fault. The last test works on a real temporary folder, because make_folders()
 * changes the disk.
 */
#include "name_pattern.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace recording {
namespace {

using std::chrono::system_clock;

// 2027-01-02T03:04:05.678Z, the 2nd day of the year.
system_clock::time_point sample_time() { return system_clock::time_point(std::chrono::milliseconds(1798859045678LL)); }

// The pattern and number go in; the name and folder are expected. The folder is the text up to the
// last slash before the first '%', an escaped one included: "rig/%Y-%m-%d/..." gives "rig/", but
// "a%%b/%n.wav" gives an empty folder.
struct NameCase {
    std::string pattern;
    uint64_t number;
    std::string name;
    std::string folder;
};

TEST(NamePattern, FieldsGiveTheStartTimeInUtcAndTheNumber) {
    for (const NameCase &c : {
             NameCase{"%Y%m%d/%H%M%S-%n.wav", 1, "20270102/030405-000001.wav", ""},
             NameCase{"rig/%Y-%m-%d/%H%M%S.%f.csv", 7, "rig/2027-01-02/030405.678.csv", "rig/"},
             NameCase{"/data/rig 1/%j/%3n.raw", 12, "/data/rig 1/002/012.raw", "/data/rig 1/"},
             NameCase{"../up/%n", 1234567, "../up/1234567", "../up/"},
             NameCase{"100%%-%1n.wav", 42, "100%-42.wav", ""},
             NameCase{"a%%b/%n.wav", 3, "a%b/000003.wav", ""},
             NameCase{"plain.wav", 9, "plain.wav", ""},
         }) {
        const NamePattern pattern(c.pattern);
        // The width of %n is a minimum, six digits unless given: 1 becomes 000001, 12 under %3n
        // becomes 012, and 1234567 is written in full rather than cut.
        EXPECT_EQ(c.name, pattern.name(sample_time(), c.number)) << c.pattern;
        EXPECT_EQ(c.folder, pattern.folder()) << c.pattern;
    }
}

// Each field takes its digits, a number its width or more: the names of
// other outputs that a file of the pattern could take.
TEST(NamePattern, CouldNameTheNamesItGivesAndNoOthers) {
    const NamePattern dated("%Y%m%d/%H%M%S-%3n.wav");
    EXPECT_TRUE(dated.could_name(dated.name(sample_time(), 1)));
    // The second name has six digits where %3n asks for three, which is allowed because larger
    // numbers outgrow the width.
    for (const std::string name : {"20270102/030405-001.wav", "19991231/235959-123456.wav"}) {
        EXPECT_TRUE(dated.could_name(name)) << name;
    }
    // These fall short by a digit in the number or the date, or carry a letter, extra text at
    // either end or a missing part. The match therefore has to cover the whole name, not a piece
    // of it.
    for (const std::string name : {"20270102/030405-01.wav", "2027012/030405-001.wav", "20270102/030405-001.wav2",
                                   "20270102/03040a-001.wav", "x/20270102/030405-001.wav", "20270102-001.wav"}) {
        EXPECT_FALSE(dated.could_name(name)) << name;
    }
    // Two adjacent number fields need at least 6 + 6 digits. The first name below has 12 and fits;
    // the second has 11, so no division between the fields works.
    const NamePattern numbered("rig/e%n%n.csv");
    EXPECT_TRUE(numbered.could_name("rig/e000001000002.csv"));
    EXPECT_FALSE(numbered.could_name("rig/e00000100002.csv"));
    EXPECT_TRUE(NamePattern("plain.wav").could_name("plain.wav"));
    EXPECT_FALSE(NamePattern("plain.wav").could_name("plain.wa"));
}

TEST(NamePattern, APatternInsideAFolderNamesFilesThere) {
    // The pattern is taken relative to the folder, and folder() reports that folder with its
    // closing slash even though "%Y/" follows it.
    const NamePattern pattern("recordings", "%Y/%n.wav");
    EXPECT_EQ("recordings/2027/000002.wav", pattern.name(sample_time(), 2));
    EXPECT_EQ("recordings/", pattern.folder());
}

struct BadCase {
    std::string pattern;
    // A piece of the message, which names the fault.
    std::string says;
};

TEST(NamePattern, BadFormsAreRefusedSayingWhy) {
    // A vector rather than a fixed list, so that the Windows cases can be appended below.
    std::vector<BadCase> cases{
        BadCase{"", "empty"},
        BadCase{"%Y/", "names a folder"},
        BadCase{"%n.wav%", "lone '%'"},
        BadCase{"%q.wav", "unknown field '%q'"},
        BadCase{"%Y%m%d-%H%M%S%Z", "unknown field '%Z'"},
        BadCase{"%3Y.wav", "only %n takes a width"},
        BadCase{"%0n.wav", "only %n takes a width"},
        BadCase{"%21n.wav", "only %n takes a width"},
        BadCase{"%Y/../%n.wav", "climbs out"},
        BadCase{"data/%Y/../../%n.wav", "climbs out"},
        BadCase{"%n/..", "climbs out"},
    };
#ifdef _WIN32
    // Names Windows would not keep as spelled: a drive or stream, a dropped dot.
    cases.push_back({"%Y\\..\\%n.wav", "climbs out"});
    // After a field, "c:" cannot be the drive of the whole path, so it is refused instead of being
    // read as one.
    cases.push_back({"%Y/c:%n.wav", "Windows refuses"});
    cases.push_back({"%Y/%n.wav.", "dot or a space"});
    cases.push_back({"%Y /%n.wav", "dot or a space"});
#endif
    for (const BadCase &c : cases) {
        try {
            NamePattern pattern(c.pattern);
            // Reached only if the constructor returns, which means the bad pattern was accepted.
            ADD_FAILURE() << "'" << c.pattern << "' was taken";
        } catch (const NamePatternError &error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << "'" << c.pattern << "': " << error.what();
        }
    }
}

TEST(NamePattern, APatternInsideAFolderStaysInIt) {
    // With a folder given, ".." is refused even ahead of the first field, and even where "a/.."
    // would lead back to the folder itself. Without one, a leading "../up/%n" is accepted, as the
    // first test shows.
    for (const BadCase &c : {
             BadCase{"../%n.wav", "climbs out"},
             BadCase{"a/../%n.wav", "climbs out"},
             BadCase{"/abs/%n.wav", "relative"},
         }) {
        try {
            NamePattern pattern("recordings", c.pattern);
            ADD_FAILURE() << "'" << c.pattern << "' was taken";
        } catch (const NamePatternError &error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << "'" << c.pattern << "': " << error.what();
        }
    }
}

// Spacing is the seconds between file starts and run_seconds the length of the run; either may be
// absent. An absent run length has to be taken as open-ended.
struct RepeatCase {
    std::string pattern;
    std::optional<double> spacing;
    std::optional<double> run_seconds;
    bool repeats;
};

TEST(NamePattern, APatternThatCouldRepeatANameInARunIsFound) {
    constexpr double day = 86400;
    // Names repeat in two ways. Fields can be coarser than the spacing: starts 0.5 s apart share a
    // %S. Or the fields come round within the run: %H%M%S is unique for a day less one second but
    // not for a full day. Starts 31 days apart cannot share a month, so "%Y-%m" passes.
    for (const RepeatCase &c : {
             RepeatCase{"%n.wav", std::nullopt, std::nullopt, false},
             RepeatCase{"%H%M%S-%n.wav", 0.001, std::nullopt, false},
             RepeatCase{"same.wav", 60, 3600, true},
             RepeatCase{"%Y%m%d/%H%M%S.wav", 60, std::nullopt, false},
             RepeatCase{"%Y%m%d/%H%M%S.wav", 1, std::nullopt, false},
             RepeatCase{"%Y%m%d/%H%M%S.wav", 0.5, std::nullopt, true},
             RepeatCase{"%Y%m%d/%H%M%S.%f.wav", 0.5, std::nullopt, false},
             RepeatCase{"%Y%m%d/%H%M%S.wav", std::nullopt, 3600, true},
             RepeatCase{"%Y%j-%H%M.wav", 60, std::nullopt, false},
             RepeatCase{"%Y%m%d-%H.wav", 3600, std::nullopt, false},
             RepeatCase{"%Y%m%d-%H.wav", 1800, std::nullopt, true},
             // Without the year, the fields come round again.
             RepeatCase{"%H%M%S.wav", 10, 600, false},
             RepeatCase{"%H%M%S.wav", 10, day - 1, false},
             RepeatCase{"%H%M%S.wav", 10, day, true},
             RepeatCase{"%H%M%S.wav", 10, std::nullopt, true},
             RepeatCase{"%m%d-%H%M%S.wav", 10, 300 * day, false},
             RepeatCase{"%d-%H%M%S.wav", 10, 30 * day, true},
             // A gap in the fields: the day of a month without the month.
             RepeatCase{"%Y-%d-%H%M%S.wav", 10, std::nullopt, true},
             RepeatCase{"%Y-%m-%H%M%S.wav", 10, std::nullopt, true},
             RepeatCase{"%Y-%m.wav", 31 * day, std::nullopt, false},
         }) {
        // An empty answer means no repeat is possible; otherwise it is the explanation for the
        // user.
        const std::string why = NamePattern(c.pattern).repeated_names(c.spacing, c.run_seconds);
        EXPECT_EQ(c.repeats, !why.empty()) << "'" << c.pattern << "' every " << c.spacing.value_or(-1) << " s for "
                                           << c.run_seconds.value_or(-1) << " s: '" << why << "'";
        if (c.repeats) {
            // The explanation has to mention %n, the field that tells files apart whatever their
            // start times.
            EXPECT_NE(why.find("%n"), std::string::npos) << why;
        }
    }
}

TEST(NamePattern, FoldersOfANameAreMadeBelowItsFolder) {
    namespace fs = std::filesystem;
    const fs::path root = test::make_temp_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const NamePattern pattern((root / "%Y/%m%d/%n.wav").string());
    const std::string name = pattern.name(sample_time(), 1);
    // An empty string is success. Only the folders are made; the file itself is left for whoever
    // opens it, as the check on the name below confirms.
    ASSERT_EQ("", pattern.make_folders(name));
    EXPECT_TRUE(fs::is_directory(root / "2027" / "0102"));
    EXPECT_FALSE(fs::exists(name));
    // Again, with the folders there.
    EXPECT_EQ("", pattern.make_folders(name));
    // A file where a folder should be is said.
    fs::remove(root / "2027" / "0102");
    { std::ofstream(root / "2027" / "0102") << "x"; }
    // The day folder's name now belongs to a regular file, so making the folder fails and the
    // message must contain that name.
    const std::string error = pattern.make_folders(name);
    EXPECT_NE(error.find("0102"), std::string::npos) << error;
    fs::remove_all(root);
}

} // namespace
} // namespace recording
