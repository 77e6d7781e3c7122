// The built DLL as an application meets it: loaded by name, its export and
// import tables read from the loaded image, and the functions called where
// no card is needed.
#include <corvane.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <type_traits>
#include <vector>

namespace {

const char *const export_names[] = {"VXR_CloseDevice", "VXR_Configure", "VXR_DataIn",
                                    "VXR_OpenDevice",  "VXR_Start",     "VXR_Stop"};

std::string lower(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

class Dll : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { module = LoadLibraryA("corvane.dll"); }
    static void TearDownTestSuite() { FreeLibrary(module); }

    void SetUp() override { ASSERT_NE(module, nullptr) << "LoadLibrary failed, error " << GetLastError(); }

    const uint8_t *base() const { return reinterpret_cast<const uint8_t *>(module); }
    const IMAGE_NT_HEADERS *nt() const {
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base());
        return reinterpret_cast<const IMAGE_NT_HEADERS *>(base() + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY &directory(int index) const { return nt()->OptionalHeader.DataDirectory[index]; }
    bool in_code(DWORD rva) const {
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt());
        for (WORD i = 0; i < nt()->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize) {
                return (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
            }
        }
        return false;
    }

    static HMODULE module;
};

HMODULE Dll::module = nullptr;

// A program that finds the functions with GetProcAddress calls them through
// the header's types; a type without the convention would not even compile
// here, and on x86 a wrong one would unbalance the stack on every call.
static_assert(std::is_same_v<VXR_OpenDevice_fn, decltype(&VXR_OpenDevice)>);
static_assert(std::is_same_v<VXR_Configure_fn, decltype(&VXR_Configure)>);
static_assert(std::is_same_v<VXR_Start_fn, decltype(&VXR_Start)>);
static_assert(std::is_same_v<VXR_DataIn_fn, decltype(&VXR_DataIn)>);
static_assert(std::is_same_v<VXR_Stop_fn, decltype(&VXR_Stop)>);
static_assert(std::is_same_v<VXR_CloseDevice_fn, decltype(&VXR_CloseDevice)>);

template <typename Function> Function find(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

TEST_F(Dll, FunctionTypesCallWhatGetProcAddressFinds) {
    const auto open = find<VXR_OpenDevice_fn>(module, "VXR_OpenDevice");
    const auto configure = find<VXR_Configure_fn>(module, "VXR_Configure");
    const auto start = find<VXR_Start_fn>(module, "VXR_Start");
    const auto data_in = find<VXR_DataIn_fn>(module, "VXR_DataIn");
    const auto stop = find<VXR_Stop_fn>(module, "VXR_Stop");
    const auto close = find<VXR_CloseDevice_fn>(module, "VXR_CloseDevice");
    ASSERT_TRUE(open && configure && start && data_in && stop && close);
    // Calls that need no card: a number outside 0 to 9, and handles that
    // were never opened. Each returns as the header says.
    for (int round = 0; round < 1000; ++round) {
        ASSERT_EQ(open(10), -1);
        int16_t sample = 0;
        ASSERT_EQ(data_in(&sample, -1, -1), 0);
        ASSERT_EQ(configure(1, 48000, 0, -1), 0);
        ASSERT_EQ(start(-1), 0);
        ASSERT_EQ(stop(-1), 0);
    }
    EXPECT_EQ(close(0x7ffffff0), 0) << "a value no open gave";
}

TEST_F(Dll, ExportsExactlyTheSixFunctionsByNameAndOrdinalAndNoData) {
    const IMAGE_DATA_DIRECTORY &entry = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base() + entry.VirtualAddress);
    ASSERT_EQ(exports->NumberOfFunctions, 6u);
    ASSERT_EQ(exports->NumberOfNames, 6u);
    EXPECT_EQ(exports->Base, 1u);
    const auto *names = reinterpret_cast<const DWORD *>(base() + exports->AddressOfNames);
    const auto *ordinals = reinterpret_cast<const WORD *>(base() + exports->AddressOfNameOrdinals);
    const auto *functions = reinterpret_cast<const DWORD *>(base() + exports->AddressOfFunctions);
    for (DWORD i = 0; i < 6; ++i) {
        EXPECT_STREQ(reinterpret_cast<const char *>(base() + names[i]), export_names[i]);
        EXPECT_EQ(ordinals[i], i) << export_names[i] << " has ordinal " << ordinals[i] + exports->Base;
        EXPECT_TRUE(in_code(functions[i])) << export_names[i] << " is not code";
    }
}

TEST_F(Dll, NamesAndOrdinalsResolveToTheSameFunctions) {
    for (WORD ordinal = 1; ordinal <= 6; ++ordinal) {
        FARPROC by_name = GetProcAddress(module, export_names[ordinal - 1]);
        FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(by_name, nullptr) << export_names[ordinal - 1];
        EXPECT_EQ(by_name, by_ordinal) << export_names[ordinal - 1];
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(7)), nullptr);
}

TEST_F(Dll, ImportsOnlySystemDlls) {
    const IMAGE_DATA_DIRECTORY &entry = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    std::vector<std::string> imported;
    for (const auto *import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base() + entry.VirtualAddress);
         import->Name != 0; ++import) {
        imported.push_back(lower(reinterpret_cast<const char *>(base() + import->Name)));
    }
    EXPECT_EQ(imported, (std::vector<std::string>{"kernel32.dll", "msvcrt.dll"}));
}

// What can be checked without a card: refused and absent cards, dead handles.
TEST_F(Dll, WithoutACardEveryCallFails) {
    using Open = int32_t(VXR_CALL *)(int32_t);
    // Through void(*)(): the one function type a resolved address may pass
    // through on its way to its real type.
    auto open = reinterpret_cast<Open>(reinterpret_cast<void (*)()>(GetProcAddress(module, MAKEINTRESOURCEA(4))));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open(-1), -1);
    EXPECT_EQ(open(10), -1);
    EXPECT_EQ(open(5), -1) << "no card 5 is present";

    // A handle that was valid once and is closed now.
    HANDLE closed = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_NE(CloseHandle(closed), 0);
    const int32_t dead = static_cast<int32_t>(reinterpret_cast<intptr_t>(closed));
    uint16_t samples[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    for (int32_t device : {dead, int32_t{-1}}) {
        EXPECT_EQ(VXR_Configure(2, 48000, 1, device), 0) << device;
        EXPECT_EQ(VXR_Start(device), 0) << device;
        EXPECT_EQ(VXR_Stop(device), 0) << device;
        EXPECT_EQ(VXR_DataIn(samples, 4, device), 0) << device;
    }
    EXPECT_EQ(VXR_CloseDevice(dead), 0);
    EXPECT_EQ(samples[0], 0xBEEF);
}

// -1, a failed open's result, reaches CloseHandle unchecked, which takes it
// for the current process's pseudo-handle: nothing closes, and it succeeds.
TEST_F(Dll, CloseOfMinusOneSucceedsAsTheSystemsCloseDoes) {
    EXPECT_NE(VXR_CloseDevice(-1), 0);
    EXPECT_NE(VXR_CloseDevice(-1), 0) << "the second close of -1";
    EXPECT_EQ(VXR_CloseDevice(-1), CloseHandle(GetCurrentProcess()));
}

TEST_F(Dll, NegativeCountMakesNoRequest) {
    uint16_t sample = 0xBEEF;
    for (int32_t count : {-1, -32768, INT32_MIN}) {
        SetLastError(0xC0DE);
        EXPECT_EQ(VXR_DataIn(&sample, count, -1), 0) << count;
        EXPECT_EQ(GetLastError(), 0xC0DEu) << "a request was made for count " << count;
    }
    EXPECT_EQ(sample, 0xBEEF);
}

} // namespace
