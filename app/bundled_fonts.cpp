#include "app/bundled_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QApplication>
#include <QLoggingCategory>

#include <dlfcn.h>

#include <exception>

namespace crv {

namespace {

Q_LOGGING_CATEGORY(lc_fonts, "main")

// fontconfig's configuration and its caches, read once for the process: through the library Qt's
// font database has already brought in, found by name, so nothing happens where there is none.
void read_font_configuration()
{
    using Init = int (*)();
    if (auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit")))
        init();
}

// The font database takes its own lock; a file that fails to register is skipped.
void register_files()
{
    static const char* const files[] = {"IBMPlexSans-Regular.ttf", "IBMPlexSans-Medium.ttf", "IBMPlexSans-SemiBold.ttf",
                                        "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "Outfit-Medium.ttf",
                                        "Outfit-SemiBold.ttf"};
    for (const char* f : files)
        QFontDatabase::addApplicationFont(QString(":/fonts/resources/fonts/") + f);
    // The database of the system's fonts is read once, by its first user: here rather than while
    // the first frame lays out its first text.
    QFontDatabase::families();
}

}  // namespace

BundledFonts::~BundledFonts()
{
    if (_registered.valid())
        _registered.wait();
}

std::shared_future<void> BundledFonts::read_configuration()
{
    try {
        return std::async(std::launch::async, read_font_configuration).share();
    } catch (const std::exception&) {
        // No thread to be had: the first font reads it.
        return {};
    }
}

void BundledFonts::Registration::run()
{
    if (_begun.exchange(true))
        return;
    try {
        register_files();
        _done.set_value();
    } catch (...) {
        _done.set_exception(std::current_exception());
    }
}

void BundledFonts::start(std::shared_future<void> configured)
{
    _registration = std::make_shared<Registration>();
    try {
        _registered = std::async(std::launch::async, [registration = _registration, configured] {
            if (configured.valid() && !registration->begun())
                configured.wait();
            registration->run();
        });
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
        if (!_registration)
            _registration = std::make_shared<Registration>();
        // Registered here when the thread has not begun: on a busy machine it may not have had a
        // core yet. fontconfig reads its configuration itself then, if that thread has not either.
        _registration->run();
        _registration->wait();
        QApplication::setFont(QFont("IBM Plex Sans", 13));
    } catch (const std::exception& e) {
        qCWarning(lc_fonts).noquote() << "Could not load bundled fonts: " + QString::fromUtf8(e.what());
    }
}

}  // namespace crv
