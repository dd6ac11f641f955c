// Leaks on purpose, in a slot that Qt's event loop (glib's, on Linux) runs: the sanitized
// build's check proves that such a leak of ours is reported whatever the unwinder.
#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>

namespace {

void* volatile planted = nullptr;

void plant()
{
    planted = std::malloc(4242);
    planted = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] {
        plant();
        app.quit();
    });
    return app.exec();
}
