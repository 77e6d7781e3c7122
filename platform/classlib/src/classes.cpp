#include "module.h"

#include <afxwin.h>

namespace {
CWinApp *current_app = nullptr;
const AFX_MSGMAP_ENTRY no_entries[] = {{0}};
} // namespace

CObject::~CObject() = default;

const AFX_MSGMAP *CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP map = {nullptr, no_entries};
    return &map;
}

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP *CWinThread::GetThisMessageMap() {
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, no_entries};
    return &map;
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::ExitInstance() {
    afx_report("ExitInstance");
    return 0;
}

CWinApp::CWinApp(const char *appName) : m_pszAppName(appName) {
    current_app = this;
    afx_report("construct");
}

CWinApp::~CWinApp() {
    current_app = nullptr;
    afx_report("destroy");
}

BOOL CWinApp::InitInstance() {
    afx_report("CWinApp::InitInstance");
    return TRUE;
}

const AFX_MSGMAP *CWinApp::GetThisMessageMap() {
    static const AFX_MSGMAP map = {&CWinThread::GetThisMessageMap, no_entries};
    return &map;
}

const AFX_MSGMAP *CWinApp::GetMessageMap() const { return GetThisMessageMap(); }

CWinApp *AfxGetApp() { return current_app; }
