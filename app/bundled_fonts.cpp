#include "app/bundled_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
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

// The font database keeps each family's fallbacks (a fontconfig sort of every installed font) for
// all threads: matched here, the first frame's texts find them ready. Font engines belong to a
// thread and are made again there.
void match_shell_families()
{
    for (const char* family : {"IBM Plex Sans", "Outfit", "IBM Plex Mono"})
        QFontMetricsF(QFont(QString::fromLatin1(family), 13)).horizontalAdvance(QStringLiteral("CorvaneSync"));
}

}  // namespace

BundledFonts::~BundledFonts()
{
    if (_thread.valid())
        _thread.wait();
}

void BundledFonts::start()
{
    try {
        _registered = _registering.get_future();
        _thread = std::async(std::launch::async, [this] {
            try {
                register_files();
                _registering.set_value();
            } catch (...) {
                _registering.set_exception(std::current_exception());
                return;
            }
            match_shell_families();
        });
    } catch (const std::exception&) {
        // No thread to be had: registered where they are waited for.
        _registered = std::future<void>();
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
