#include <afxtrace.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> events;

const std::vector<std::string> load_events = {"construct", "CWinApp::InitInstance", "InitInstance returned TRUE"};
const std::vector<std::string> unload_events = {"ExitInstance", "destroy"};

TEST(Lifecycle, LoadConstructsAndInitialisesOnceAndUnloadExitsAndDestroysOnce) {
    for (int cycle = 0; cycle < 50; ++cycle) {
        events.clear();
        void *module = dlopen(CORVANE_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        EXPECT_EQ(events, load_events) << "cycle " << cycle;
        EXPECT_NE(dlsym(module, "VXR_OpenDevice"), nullptr);

        events.clear();
        ASSERT_EQ(dlclose(module), 0) << dlerror();
        EXPECT_EQ(events, unload_events) << "cycle " << cycle;
        EXPECT_EQ(dlopen(CORVANE_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
    }
}

TEST(Lifecycle, ModuleExportsOnlyTheSixFunctions) {
    void *module = dlopen(CORVANE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char *name :
         {"VXR_CloseDevice", "VXR_Configure", "VXR_DataIn", "VXR_OpenDevice", "VXR_Start", "VXR_Stop"}) {
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    }
    for (const char *name : {"theApp", "AfxGetApp", "_ZN4corvane7channel9pipe_readEijPvjPj"}) {
        EXPECT_EQ(dlsym(module, name), nullptr) << name << " is visible";
    }
    dlclose(module);
}

} // namespace

extern "C" void afx_lifecycle_event(const char *event) { events.emplace_back(event); }
