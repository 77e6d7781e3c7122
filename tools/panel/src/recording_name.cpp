#include "recording_name.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace panel {

namespace {

constexpr size_t longest_name = 200;

bool device_name(const std::string &name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
    static const char *const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(std::begin(reserved), std::end(reserved), stem) != std::end(reserved)) {
        return true;
    }
    if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) {
        return false;
    }
    // A digit, or the superscript one, two or three (U+00B9, U+00B2, U+00B3
    // in UTF-8), which Windows takes as the same ports.
    const std::string number = stem.substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

} // namespace

std::string plain_name_problem(const std::string &name) {
    if (name.empty() || name.size() > longest_name) {
        return "a recording needs a name of 1 to " + std::to_string(longest_name) + " bytes";
    }
    const bool has_special = std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || std::string("/\\:*?\"<>|").find(c) != std::string::npos;
    });
    if (has_special || name.front() == '.' || name.back() == '.' || name.back() == ' ') {
        return "'" + name +
               "' is not a plain file name: recordings go into the panel's folder, under names without folders, "
               "separators or the characters \\ / : * ? \" < > |, neither starting with a dot nor ending with a dot "
               "or a space";
    }
    if (device_name(name)) {
        return "'" + name + "' names a device on Windows";
    }
    return {};
}

std::string recording_path(const std::string &folder, const std::string &name, std::string &why) {
    why = plain_name_problem(name);
    if (!why.empty()) {
        return {};
    }
    const std::filesystem::path path = std::filesystem::u8path(folder) / std::filesystem::u8path(name);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() != std::filesystem::file_type::not_found) {
        why = "'" + name + "' exists already in the panel's folder; the panel replaces no file";
        return {};
    }
    return path.u8string();
}

std::string with_format_extension(const std::string &name, recording::OutputFormat format, std::string &why) {
    const char *const wanted = format == recording::OutputFormat::wav   ? "wav"
                               : format == recording::OutputFormat::csv ? "csv"
                                                                        : "raw";
    const size_t dot = name.rfind('.');
    if (name.empty()) {
        return name;
    }
    if (dot == std::string::npos || dot == 0) {
        return name + "." + wanted;
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const bool fits =
        format == recording::OutputFormat::raw ? extension != "wav" && extension != "csv" : extension == wanted;
    if (!fits) {
        std::string upper = wanted;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        why = "'" + name + "' has the extension of another format: a " +
              (format == recording::OutputFormat::raw ? std::string("raw") : upper) + " recording's name ends in ." +
              (format == recording::OutputFormat::raw ? std::string("raw or another extension but .wav and .csv")
                                                      : std::string(wanted));
        return {};
    }
    return name;
}

} // namespace panel
