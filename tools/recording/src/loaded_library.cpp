#include "loaded_library.h"

#ifdef _WIN32
#include "file_io.h"

#include <windows.h>

#include <vector>
#endif

namespace recording {

#ifdef _WIN32

namespace {

// The string `name` of the resource's first translation, or "".
std::string version_string(const std::vector<char> &data, const wchar_t *name) {
    struct Translation {
        WORD language;
        WORD code_page;
    } *translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &size) ||
        size < sizeof *translation) {
        return "";
    }
    wchar_t key[96];
    swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->code_page, name);
    wchar_t *text = nullptr;
    if (!VerQueryValueW(data.data(), key, reinterpret_cast<void **>(&text), &size) || size == 0) {
        return "";
    }
    return utf8(text);
}

} // namespace

LibraryIdentity library_identity() {
    LibraryIdentity identity;
    const HMODULE module = GetModuleHandleW(L"corvane.dll");
    if (module == nullptr) {
        identity.note = "not loaded";
        return identity;
    }
    // Long paths are allowed: grow the buffer until the whole path fits.
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = 0;
    while ((length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
        path.resize(2 * path.size());
    }
    if (length == 0) {
        identity.note = "at a path the system does not give";
        return identity;
    }
    identity.path = utf8(path.data());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.data(), 0, size, data.data())) {
        identity.note = "with no version resource";
        return identity;
    }
    identity.product = version_string(data, L"ProductName");
    identity.version = version_string(data, L"FileVersion");
    identity.simulated = identity.product.find("simulation") != std::string::npos;
    return identity;
}

std::string loaded_library(const std::string &) {
    const LibraryIdentity identity = library_identity();
    if (identity.path.empty()) {
        return "corvane.dll, " + identity.note;
    }
    if (!identity.note.empty()) {
        return identity.path + ", " + identity.note;
    }
    return identity.path + ", " + identity.product + " " + identity.version;
}

std::string simulation_notice() {
    const LibraryIdentity identity = library_identity();
    if (!identity.simulated) {
        return "";
    }
    return "simulation: " + identity.path +
           " serves simulated cards from inside it and never a card; for a card, use the corvane.dll of the SDK's "
           "x64 or x86 folder";
}

#else

LibraryIdentity library_identity() {
    LibraryIdentity identity;
    identity.product = "Corvane simulation, built in";
    identity.version = CORVANE_VERSION;
    identity.simulated = true;
    return identity;
}

std::string loaded_library(const std::string &program) {
    return "simulation: " + program + " has the simulated cards built in";
}

// Every host build is the simulation, and its library line says so.
std::string simulation_notice() { return ""; }

#endif

} // namespace recording
