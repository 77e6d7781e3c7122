// The corvane library a stream reads through, loaded from the path it was
// given and unloaded with this object: the card's library or the
// simulation, never one of the streaming library's own.
#pragma once

#include "card_library.h"

#include <memory>
#include <string>

namespace stream {

class LibraryFile {
  public:
    // The library at `path` (UTF-8) with its six functions, or null with
    // the reason in `error`.
    static std::unique_ptr<LibraryFile> load(const std::string &path, std::string &error);
    ~LibraryFile();
    LibraryFile(const LibraryFile &) = delete;
    LibraryFile &operator=(const LibraryFile &) = delete;

    const recording::CardLibrary &functions() const { return functions_; }
    // The same for every load of one file in this process.
    const void *module() const { return module_; }

  private:
    explicit LibraryFile(void *module) : module_(module) {}

    void *module_;
    recording::CardLibrary functions_{};
};

} // namespace stream
