#pragma once
// Qt makes its accessibility bridge when the window's first item is laid out, and the bridge
// connects to the session bus and asks it, and the X server, where the accessibility bus is, with
// the GUI thread waiting on each answer. In the window's load those waits grew by tens of
// milliseconds behind the keychain's calls on the same bus and the libraries other threads were
// loading then. The bus is connected on a thread of its own from the start, and the bridge is
// made while the window compiles, before the keychain is read.
#include "app/work_ahead.h"

namespace crv {

class AccessibilityAhead {
public:
    // After the application object: connects the session bus on a thread. Destroyed, it waits for
    // the connection, which the bridge waits for too.
    void start();
    // On the GUI thread: makes the bridge, once the bus is connected or has failed to.
    void make_bridge();

private:
    WorkAhead _bus;
};

}  // namespace crv
