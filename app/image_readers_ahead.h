#pragma once
// The first picture a process reads makes Qt list its image format plug-ins and set up the PNG
// reader; the window's first frame reads the logo. One picture is read on a thread of its own
// while start-up goes on, so the frame finds both ready.
#include "app/work_ahead.h"

namespace crv {

class ImageReadersAhead {
public:
    // Without a thread the first frame reads them itself. Destroyed, it waits for the read, which
    // is bounded by the picture's size.
    void start();

private:
    WorkAhead _read;
};

}  // namespace crv
