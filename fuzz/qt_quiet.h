#pragma once
// Qt's log lines of the code under test would bury the fuzzer's own output: they are dropped.
#include <QtGlobal>

namespace crvfuzz {

inline void quiet_qt()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        if (type == QtFatalMsg)
            std::abort();
    });
}

}  // namespace crvfuzz
