// A new, empty folder of the test's own under the system's temporary folder.
// Its name is unique, so trees that run the same tests at once never share
// or remove each other's files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test {

// A test's name as one file name on every system the tests run on. Names of
// parameterised and typed tests hold '/', and parameter names and CTest names
// may hold spaces, dots and more: everything but letters, digits, '-' and '_'
// becomes '_', and a long name is cut to leave room for the paths below it.
inline std::string file_name_part(const std::string &name) {
    constexpr std::size_t longest = 100;
    std::string part = name.substr(0, longest);
    for (char &c : part) {
        const bool kept =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!kept) {
            c = '_';
        }
    }
    return part.empty() ? "_" : part;
}

// Named after `name` and a fresh random part; only its owner may enter it.
inline std::filesystem::path make_temp_folder(const std::string &name) {
    namespace fs = std::filesystem;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const fs::path parent = fs::temp_directory_path();
    const std::string stem = file_name_part(name) + "-";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string fresh;
        for (int i = 0; i < 6; ++i) {
            fresh += letters[random() % (sizeof letters - 1)];
        }
        const fs::path folder = parent / (stem + fresh);
        std::error_code error;
        if (fs::create_directory(folder, error)) {
            fs::permissions(folder, fs::perms::owner_all);
            return folder;
        }
        if (error) {
            throw std::runtime_error("cannot create the temporary folder " + folder.string() + ": " + error.message());
        }
    }
    throw std::runtime_error("no free name for a temporary folder " + stem + "XXXXXX in " + parent.string());
}

} // namespace test
