// A new, empty folder of the test's own under the system's temporary folder.
// Its name is unique, so trees that run the same tests at once never share
// or remove each other's files.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace test {

inline std::filesystem::path make_temp_folder(const std::string &prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + name);
    }
    return name;
}

} // namespace test
