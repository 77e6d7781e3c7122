// The DLL entry: the C runtime calls it after constructing the module's
// static objects at attach, and before running their destructors at detach.
#include "module.h"

void afx_report(const char *) {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    BOOL result = TRUE;
    if (reason == DLL_PROCESS_ATTACH) {
        result = afx_module_attach();
    } else if (reason == DLL_PROCESS_DETACH) {
        afx_module_detach();
    }
    return result;
}
