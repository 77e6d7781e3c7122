#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {
namespace {

namespace fs = std::filesystem;

// Names as GoogleTest and CTest make them, and worse: each must give a
// folder directly in the temporary folder, where a file can be written.
TEST(TempFolder, AnyTestNameGivesOneFolderOfItsOwnInTheTemporaryFolder) {
    const char *const names[] = {
        "FailureHasItsStatusAndStopAndCloseAreStillAttempted/configure",
        "Table/FaultTest.FailureHasItsStatusAndStopAndCloseAreStillAttempted/0",
        "TypedSuite/0.Works",
        "/leading/and/trailing/",
        "with spaces and\ttabs",
        "back\\slash:colon*star?query\"quote<less>greater|bar",
        ".",
        "..",
        "../../escape",
        "trailing dot.",
        "trailing space ",
        "NUL",
        "non-ASCII \xc3\xa9\xe2\x82\xac",
        "",
    };
    const std::string long_name(300, 'x');
    const fs::path temp = fs::temp_directory_path();
    std::vector<std::string> cases(std::begin(names), std::end(names));
    cases.push_back(long_name);
    cases.push_back(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + std::string("/") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const std::string &name : cases) {
        SCOPED_TRACE("name '" + name + "'");
        // Every name is tried, so that a failure lists all the names it breaks on.
        fs::path folder;
        try {
            folder = make_temp_folder(name);
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        EXPECT_EQ(temp / folder.filename(), folder);
        EXPECT_TRUE(fs::is_directory(folder)) << folder.string();
        EXPECT_TRUE(fs::is_empty(folder)) << folder.string();
        std::ofstream(folder / "file") << "written";
        EXPECT_EQ(7u, fs::file_size(folder / "file")) << folder.string();
        EXPECT_EQ(2u, fs::remove_all(folder)) << folder.string();
    }
}

TEST(TempFolder, TheSameNameTwiceGivesTwoFolders) {
    const fs::path first = make_temp_folder("Suite.Name/0");
    const fs::path second = make_temp_folder("Suite.Name/0");
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first)) << first.string();
    EXPECT_TRUE(fs::is_directory(second)) << second.string();
    fs::remove_all(first);
    fs::remove_all(second);
}

} // namespace
} // namespace test
