#include "corvane_app.h"

#include <gtest/gtest.h>

namespace {

TEST(Application, IsTheModulesOneObjectWithNoNameAndAnEmptyMapChainingToTheBase) {
    CWinApp *app = AfxGetApp();
    ASSERT_NE(dynamic_cast<CCorvaneApp *>(app), nullptr);
    EXPECT_EQ(app->m_pszAppName, nullptr);

    const AFX_MSGMAP *map = app->GetMessageMap();
    EXPECT_EQ(map->lpEntries[0].message, 0u) << "the map has entries";
    ASSERT_NE(map->pfnGetBaseMap, nullptr);
    EXPECT_EQ(map->pfnGetBaseMap(), app->CWinApp::GetMessageMap());
    EXPECT_NE(map, app->CWinApp::GetMessageMap());
}

TEST(Application, InitInstanceReturnsTrue) { EXPECT_EQ(AfxGetApp()->InitInstance(), TRUE); }

} // namespace
