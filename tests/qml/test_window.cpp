#include "qml/window_fixture.h"

using namespace qmltest;

TEST_F(Window, LoadsAndShowsEveryPage)
{
    load();
    EXPECT_EQ(current_page(), "page_account");
    for (const char* name : {"files", "sync", "transfers", "mount", "custom", "about", "account"}) {
        call(root, "showPage", {name});
        spin(150);
        EXPECT_EQ(current_page(), QString("page_") + name);
        EXPECT_EQ(prop("status", "currentPage").toString(), name);
    }
}
