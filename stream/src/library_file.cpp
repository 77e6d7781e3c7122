/*
 * Loads a shared library and looks up six functions in it by name, filling the table the recording
 * core calls through. Three small helpers, one set for Windows and one for dlopen systems, hide
 * the platform, so load and the destructor are written once. The module stays loaded as long as
 * its LibraryFile lives, and the function pointers must not be called after that.
 */
#include "library_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>

namespace stream {

namespace {

#ifdef _WIN32

void *open_module(const std::string &path, std::string &error) {
    // A length of -1 makes the count include the terminating zero, so "a.dll" gives 6. The flag
    // makes malformed UTF-8 fail with 0 instead of being replaced by other characters.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (length == 0) {
        error = "the library's path is not UTF-8";
        return nullptr;
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, wide.data(), length);
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void *>(module);
}

void *find_function(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void close_module(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }

#else

void *open_module(const std::string &path, std::string &error) {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
    // this library's symbols from serving libraries loaded afterwards.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *reason = dlerror();
        error = "cannot load " + path + (reason != nullptr ? std::string(": ") + reason : std::string());
    }
    return module;
}

void *find_function(void *module, const char *name) { return dlsym(module, name); }

void close_module(void *module) { dlclose(module); }

#endif

// A function's address as the pointer it is declared as.
template <typename Function> bool bind(void *module, const char *name, Function &function) {
    void *address = find_function(module, name);
    std::memcpy(&function, &address, sizeof function);
    return address != nullptr;
}

} // namespace

std::unique_ptr<LibraryFile> LibraryFile::load(const std::string &path, std::string &error) {
    void *module = open_module(path, error);
    if (module == nullptr) {
        return nullptr;
    }
    // The object takes the module before any lookup, so returning null below also unloads it.
    std::unique_ptr<LibraryFile> file(new LibraryFile(module));
    recording::CardLibrary &f = file->functions_;
    // The chain stops at the first name that is not found, so the error names one function even if
    // several are absent.
    const char *missing = !bind(module, "VXR_OpenDevice", f.open_device)     ? "VXR_OpenDevice"
                          : !bind(module, "VXR_Configure", f.configure)      ? "VXR_Configure"
                          : !bind(module, "VXR_Start", f.start)              ? "VXR_Start"
                          : !bind(module, "VXR_Stop", f.stop)                ? "VXR_Stop"
                          : !bind(module, "VXR_DataIn", f.data_in)           ? "VXR_DataIn"
                          : !bind(module, "VXR_CloseDevice", f.close_device) ? "VXR_CloseDevice"
                                                                             : nullptr;
    if (missing != nullptr) {
        error = path + " is not a corvane library: it has no " + missing;
        return nullptr;
    }
#ifndef _WIN32
    // The library for Linux is the simulation only: a card it lacks is not
    // one to plug in.
    f.simulation = true;
#endif
    return file;
}

LibraryFile::~LibraryFile() { close_module(module_); }

} // namespace stream
