#include "app/accessibility_ahead.h"

#include <QAccessible>
#include <QDBusConnection>

#include <exception>

namespace crv {

AccessibilityAhead::~AccessibilityAhead()
{
    if (_bus.valid())
        _bus.wait();
}

void AccessibilityAhead::start()
{
    try {
        _bus = std::async(std::launch::async, [] { QDBusConnection::sessionBus(); });
    } catch (const std::exception&) {
        // No thread to be had: the bridge connects the bus itself.
    }
}

void AccessibilityAhead::make_bridge()
{
    if (_bus.valid())
        _bus.wait();
    QAccessible::isActive();
}

}  // namespace crv
