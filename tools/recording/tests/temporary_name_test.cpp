#include "file_io.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace recording {
namespace {

struct NameCase {
    std::string target;
    // What of the target's name the temporary name keeps.
    std::string kept;
};

std::string repeated(const std::string &part, size_t times) {
    std::string whole;
    for (size_t n = 0; n < times; ++n) {
        whole += part;
    }
    return whole;
}

// Beside the target, within a folder entry's limit, and cut only between
// characters: two-byte é and four-byte 𝄞 lose whole characters.
TEST(TemporaryName, FitsTheNameLimitBesideItsTarget) {
    for (const NameCase &c : {NameCase{"a.wav", "a.wav"}, NameCase{"dir/a.wav", "dir/a.wav"},
                              NameCase{"dir/" + std::string(240, 'n'), "dir/" + std::string(240, 'n')},
                              NameCase{"dir/" + std::string(241, 'n'), "dir/" + std::string(240, 'n')},
                              NameCase{"/" + std::string(255, 'n'), "/" + std::string(240, 'n')},
                              NameCase{"d/" + std::string(1, 'x') + repeated("é", 127), "d/x" + repeated("é", 119)},
                              NameCase{repeated("𝄞", 63), repeated("𝄞", 60)}}) {
        const std::string name = temporary_name(c.target);
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(.*\.[a-z0-9]{6}\.partial)"))) << name;
        EXPECT_EQ(c.kept, name.substr(0, name.size() - 15)) << c.target;
        const size_t separator = name.rfind('/');
        EXPECT_GE(name_limit, name.size() - (separator == std::string::npos ? 0 : separator + 1)) << name;
    }
}

TEST(TemporaryName, IsFreshEachTime) { EXPECT_NE(temporary_name("a.wav"), temporary_name("a.wav")); }

} // namespace
} // namespace recording
