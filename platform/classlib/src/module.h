#pragma once

#include <windows.h>

// What the module entry does at load and unload, whichever loader calls it.
BOOL afx_module_attach();
void afx_module_detach();

// Passes a lifecycle step to the host's observer, when there is one.
void afx_report(const char *event);
