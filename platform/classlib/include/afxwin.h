// Stand-in for the few class-library pieces the module's application object
// stands on: the class tree down to CWinApp, message maps that chain to the
// base's, and a module entry that runs InitInstance at load and ExitInstance
// at unload.
#pragma once

#include <windows.h>

struct AFX_MSGMAP_ENTRY {
    unsigned message; // 0 ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP *(*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY *lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                                          \
  protected:                                                                                                           \
    static const AFX_MSGMAP *GetThisMessageMap();                                                                      \
                                                                                                                       \
  public:                                                                                                              \
    const AFX_MSGMAP *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); }                                  \
    const AFX_MSGMAP *theClass::GetThisMessageMap() {                                                                  \
        typedef baseClass TheBaseClass;                                                                                \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                                                              \
    { 0 }                                                                                                              \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries};                                  \
    return &messageMap;                                                                                                \
    }

class CObject {
  public:
    virtual ~CObject();

  protected:
    CObject() = default;
};

class CCmdTarget : public CObject {
  public:
    virtual const AFX_MSGMAP *GetMessageMap() const;

  protected:
    static const AFX_MSGMAP *GetThisMessageMap();
};

class CWinThread : public CCmdTarget {
  public:
    virtual BOOL InitInstance();
    virtual int ExitInstance();

  protected:
    static const AFX_MSGMAP *GetThisMessageMap();
};

class CWinApp : public CWinThread {
  public:
    explicit CWinApp(const char *appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    BOOL InitInstance() override;
    const AFX_MSGMAP *GetMessageMap() const override;

    const char *m_pszAppName;

  protected:
    static const AFX_MSGMAP *GetThisMessageMap();
};

// The module's one application object, or null before it is constructed and
// after it is destroyed.
CWinApp *AfxGetApp();
