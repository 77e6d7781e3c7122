#include "corvane_app.h"

CCorvaneApp::CCorvaneApp() : CWinApp(nullptr) {}

CCorvaneApp::~CCorvaneApp() = default;

BEGIN_MESSAGE_MAP(CCorvaneApp, CWinApp)
END_MESSAGE_MAP()

BOOL CCorvaneApp::InitInstance() {
    CWinApp::InitInstance();
    return TRUE;
}

CCorvaneApp theApp;
