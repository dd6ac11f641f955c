#include "app/accessibility_ahead.h"

#include <QAccessible>
#include <QDBusConnection>

namespace crv {

void AccessibilityAhead::start()
{
    // Without a thread the bridge connects the bus itself.
    _bus.start([] { QDBusConnection::sessionBus(); });
}

void AccessibilityAhead::make_bridge()
{
    _bus.wait();
    QAccessible::isActive();
}

}  // namespace crv
