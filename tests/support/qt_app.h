#pragma once
// One QApplication for the whole test binary (offscreen platform).
#include "support/one_app.h"

#include <QApplication>

inline QApplication* test_app()
{
    return one_app<QApplication>("app_tests");
}
