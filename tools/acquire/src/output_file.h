// One output file, written under FILE.partial until it is complete, so that
// an interrupted acquisition never leaves a file that looks whole.
#pragma once

#include "options.h"
#include "writers.h"

#include <fstream>
#include <memory>
#include <string>

namespace acquire {

class OutputFile {
public:
    OutputFile(const OutputRequest &request, const StreamShape &shape);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Each returns an error message, empty on success.
    std::string open();
    std::string write(const uint8_t *samples, size_t count);
    // Completes the file and gives it its final name.
    std::string commit();
    // Completes the file with what was written and leaves it as FILE.partial.
    std::string keep_partial();
    // Removes the partial file.
    void discard();

    const std::string &path() const { return request_.path; }
    std::string partial_path() const { return request_.path + ".partial"; }
    OutputFormat format() const { return request_.format; }

private:
    std::string finish();
    std::string failure(const std::string &doing, const std::string &file) const;

    OutputRequest request_;
    StreamShape shape_;
    std::ofstream stream_;
    std::unique_ptr<SampleWriter> writer_;
    uint64_t written_ = 0;
};

} // namespace acquire
