// The version resource of the built DLL, read back as an installer or the
// file's property page reads it, against the version the header declares.
#include <corvane.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class VersionResource : public ::testing::Test {
  protected:
    void SetUp() override {
        HMODULE module = LoadLibraryA("corvane.dll");
        ASSERT_NE(module, nullptr) << "LoadLibrary failed, error " << GetLastError();
        char path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
        FreeLibrary(module);
        ASSERT_GT(length, 0u);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
        ASSERT_GT(size, 0u) << "no version resource in " << path << ", error " << GetLastError();
        data.assign(size, 0);
        ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data())) << "error " << GetLastError();
    }

    // The string value `name` of the resource's first language, or "<absent>".
    std::string value(const std::string &name) {
        struct Translation {
            WORD language;
            WORD code_page;
        } *translation = nullptr;
        UINT size = 0;
        if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation),
                            &size) ||
            size < sizeof *translation) {
            return "<no translation>";
        }
        char key[128];
        wsprintfA(key, "\\StringFileInfo\\%04x%04x\\%s", translation->language, translation->code_page, name.c_str());
        char *text = nullptr;
        if (!VerQueryValueA(data.data(), key, reinterpret_cast<void **>(&text), &size) || size == 0) {
            return "<absent>";
        }
        return text;
    }

    std::vector<char> data;
};

TEST_F(VersionResource, FixedPartCarriesTheHeadersVersionOfADll) {
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &size));
    ASSERT_EQ(size, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(CORVANE_VERSION_MINOR, CORVANE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, CORVANE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a release build is neither debug nor prerelease";
}

TEST_F(VersionResource, StringsNameTheProductVersionAndFile) {
    const std::string bitness = sizeof(void *) == 8 ? "(64-bit)" : "(32-bit)";
    EXPECT_EQ(value("FileVersion"), CORVANE_VERSION_STRING);
    EXPECT_EQ(value("ProductVersion"), CORVANE_VERSION_STRING);
    EXPECT_EQ(value("ProductName"), "Corvane");
    EXPECT_EQ(value("OriginalFilename"), "corvane.dll");
    const std::string description = value("FileDescription");
    EXPECT_NE(description.find(bitness), std::string::npos) << description;
    EXPECT_EQ(description.find("simulation"), std::string::npos) << "the real library: " << description;
    EXPECT_EQ(value("Comments").find("simulation"), std::string::npos) << value("Comments");
}

TEST_F(VersionResource, CarriesTheLicencesCopyright) { EXPECT_EQ(value("LegalCopyright"), CORVANE_COPYRIGHT); }

} // namespace
