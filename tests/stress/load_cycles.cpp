// Loads and unloads the host library again and again: every cycle must run
// the application object's whole life exactly once, in order, and leave the
// module unloaded. Under memcheck the same program shows nothing leaks.
// Usage: load_cycles <cycles>
#include <afxtrace.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const lifecycle[] = {"construct", "CWinApp::InitInstance", "InitInstance returned TRUE", "ExitInstance",
                                 "destroy"};
constexpr size_t lifecycle_length = sizeof lifecycle / sizeof lifecycle[0];
constexpr size_t load_length = 3;

unsigned long heard[lifecycle_length];
unsigned long unexpected;
size_t next_event;

bool step_done(size_t events_so_far, unsigned long cycle, const char *step) {
    if (next_event == events_so_far && unexpected == 0) {
        return true;
    }
    std::fprintf(stderr, "cycle %lu, %s: %zu of %zu events heard, %lu unexpected\n", cycle, step, next_event,
                 events_so_far, unexpected);
    return false;
}

} // namespace

extern "C" void afx_lifecycle_event(const char *event) {
    if (next_event < lifecycle_length && std::strcmp(event, lifecycle[next_event]) == 0) {
        ++heard[next_event++];
    } else {
        ++unexpected;
    }
}

int main(int argc, char **argv) {
    const unsigned long cycles = argc == 2 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (cycles == 0) {
        std::fprintf(stderr, "usage: load_cycles <cycles>\n");
        return 2;
    }
    for (unsigned long cycle = 0; cycle < cycles; ++cycle) {
        next_event = 0;
        void *module = dlopen(CORVANE_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            std::fprintf(stderr, "cycle %lu: %s\n", cycle, dlerror());
            return 1;
        }
        if (!step_done(load_length, cycle, "load") || dlsym(module, "VXR_DataIn") == nullptr) {
            return 1;
        }
        if (dlclose(module) != 0 || !step_done(lifecycle_length, cycle, "unload")) {
            return 1;
        }
        if (dlopen(CORVANE_MODULE, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
            std::fprintf(stderr, "cycle %lu: the module stayed loaded\n", cycle);
            return 1;
        }
    }
    for (size_t i = 0; i < lifecycle_length; ++i) {
        std::printf("%-28s %lu\n", lifecycle[i], heard[i]);
        if (heard[i] != cycles) {
            std::fprintf(stderr, "\"%s\" heard %lu times in %lu cycles\n", lifecycle[i], heard[i], cycles);
            return 1;
        }
    }
    return 0;
}
