#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace acquire {

OutputFile::OutputFile(const OutputRequest &request, const StreamShape &shape) : request_(request), shape_(shape) {}

OutputFile::~OutputFile() {
    if (stream_.is_open()) {
        discard();
    }
}

std::string OutputFile::failure(const std::string &doing, const std::string &file) const {
    const int error = errno;
    std::string message = "cannot " + doing + " " + format_name(request_.format) + " output '" + file + "'";
    if (error != 0) {
        message += ": " + std::string(std::strerror(error));
    }
    return message;
}

std::string OutputFile::open() {
    errno = 0;
    stream_.open(partial_path(), std::ios::binary | std::ios::trunc);
    if (!stream_) {
        return failure("create", partial_path());
    }
    writer_ = make_writer(request_.format, shape_, stream_);
    return stream_ ? std::string() : failure("write", partial_path());
}

std::string OutputFile::write(const uint8_t *samples, size_t count) {
    errno = 0;
    writer_->write(samples, count);
    written_ += count;
    return stream_ ? std::string() : failure("write", partial_path());
}

std::string OutputFile::finish() {
    errno = 0;
    writer_->finish(written_);
    stream_.close();
    return stream_ ? std::string() : failure("write", partial_path());
}

std::string OutputFile::commit() {
    std::string error = finish();
    if (!error.empty()) {
        discard();
        return error;
    }
    std::error_code code;
    std::filesystem::rename(partial_path(), request_.path, code);
    if (code) {
        discard();
        return "cannot rename '" + partial_path() + "' to '" + request_.path + "': " + code.message();
    }
    return {};
}

std::string OutputFile::keep_partial() { return finish(); }

void OutputFile::discard() {
    stream_.close();
    std::remove(partial_path().c_str());
}

} // namespace acquire
