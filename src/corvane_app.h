#pragma once

#include <afxwin.h>

// The module's application object. No exported function uses it; it exists
// so that the module starts and ends like every class-library module.
class CCorvaneApp : public CWinApp {
  public:
    CCorvaneApp();
    ~CCorvaneApp() override;
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
