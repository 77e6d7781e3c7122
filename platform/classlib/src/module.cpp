#include "module.h"

#include <afxwin.h>

BOOL afx_module_attach() {
    CWinApp *app = AfxGetApp();
    if (app == nullptr) {
        return TRUE;
    }
    BOOL initialised = app->InitInstance();
    afx_report(initialised ? "InitInstance returned TRUE" : "InitInstance returned FALSE");
    if (!initialised) {
        app->ExitInstance();
    }
    return initialised;
}

void afx_module_detach() {
    CWinApp *app = AfxGetApp();
    if (app != nullptr) {
        app->ExitInstance();
    }
}
