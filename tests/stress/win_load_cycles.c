/* Loads and frees the DLL again and again under Windows: each load finds the
 * six functions, and each free unloads the module.
 * Usage: win_load_cycles <cycles> */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static const char *const functions[] = {"VXR_CloseDevice", "VXR_Configure", "VXR_DataIn",
                                        "VXR_OpenDevice",  "VXR_Start",     "VXR_Stop"};

int main(int argc, char **argv) {
    unsigned long cycles = argc == 2 ? strtoul(argv[1], NULL, 10) : 0;
    unsigned long cycle;
    size_t i;
    if (cycles == 0) {
        fprintf(stderr, "usage: win_load_cycles <cycles>\n");
        return 2;
    }
    for (cycle = 0; cycle < cycles; ++cycle) {
        HMODULE module = LoadLibraryA("corvane.dll");
        if (module == NULL) {
            fprintf(stderr, "cycle %lu: LoadLibraryA failed, error %lu\n", cycle, GetLastError());
            return 1;
        }
        for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
            if (GetProcAddress(module, functions[i]) == NULL) {
                fprintf(stderr, "cycle %lu: no %s\n", cycle, functions[i]);
                return 1;
            }
        }
        if (!FreeLibrary(module)) {
            fprintf(stderr, "cycle %lu: FreeLibrary failed, error %lu\n", cycle, GetLastError());
            return 1;
        }
        if (GetModuleHandleA("corvane.dll") != NULL) {
            fprintf(stderr, "cycle %lu: the module stayed loaded\n", cycle);
            return 1;
        }
    }
    printf("%lu load and free cycles\n", cycles);
    return 0;
}
