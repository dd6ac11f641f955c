#include "app/bundled_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QApplication>
#include <QLoggingCategory>

#include <exception>

namespace crv {

namespace {

Q_LOGGING_CATEGORY(lc_fonts, "main")

// The font database takes its own lock; a file that fails to register is skipped.
void register_files()
{
    static const char* const files[] = {"IBMPlexSans-Regular.ttf", "IBMPlexSans-Medium.ttf", "IBMPlexSans-SemiBold.ttf",
                                        "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "Outfit-Medium.ttf",
                                        "Outfit-SemiBold.ttf"};
    for (const char* f : files)
        QFontDatabase::addApplicationFont(QString(":/fonts/resources/fonts/") + f);
}

}  // namespace

BundledFonts::~BundledFonts()
{
    if (_registered.valid())
        _registered.wait();
}

void BundledFonts::start()
{
    try {
        _registered = std::async(std::launch::async, register_files);
    } catch (const std::exception&) {
        // No thread to be had: registered where they are waited for.
    }
}

void BundledFonts::finish()
{
    if (_finished)
        return;
    _finished = true;
    try {
        if (_registered.valid())
            _registered.get();
        else
            register_files();
        QApplication::setFont(QFont("IBM Plex Sans", 13));
    } catch (const std::exception& e) {
        qCWarning(lc_fonts).noquote() << "Could not load bundled fonts: " + QString::fromUtf8(e.what());
    }
}

}  // namespace crv
