#pragma once
// The first picture a process reads makes Qt list its image format plug-ins and set up the PNG
// reader; the window's first frame reads the logo. One picture is read on a thread of its own
// while start-up goes on, so the frame finds both ready.
#include <future>

namespace crv {

class ImageReadersAhead {
public:
    ImageReadersAhead() = default;
    ImageReadersAhead(const ImageReadersAhead&) = delete;
    ImageReadersAhead& operator=(const ImageReadersAhead&) = delete;
    // Waits for the read, which is bounded by the picture's size.
    ~ImageReadersAhead();

    void start();

private:
    std::future<void> _read;
};

}  // namespace crv
