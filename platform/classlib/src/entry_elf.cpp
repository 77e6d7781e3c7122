// The shared-object entry. This file is linked after the module's own
// objects, so its initialiser runs after theirs (the application object's
// constructor included) and its finaliser before the destructors that those
// constructors registered.
#include "module.h"

// Weak, so that a module loaded by a program without an observer still loads.
extern "C" __attribute__((weak)) void afx_lifecycle_event(const char *event);

void afx_report(const char *event) {
    if (afx_lifecycle_event != nullptr) {
        afx_lifecycle_event(event);
    }
}

__attribute__((constructor)) static void afx_module_load() { afx_module_attach(); }

__attribute__((destructor)) static void afx_module_unload() { afx_module_detach(); }
