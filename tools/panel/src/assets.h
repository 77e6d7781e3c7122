// The page and its libraries, built into the program (the build generates
// their definitions), so that the panel is one file to copy.
#pragma once

#include <cstddef>
#include <string>

namespace panel {

struct Asset {
    const char *path;
    const char *content_type;
    const unsigned char *data;
    size_t size;
};

// Null for a path that is no part of the page.
const Asset *find_asset(const std::string &path);

} // namespace panel
