#pragma once
// The fonts of the resource bundle, registered with the application's font database on a thread
// of their own while start-up goes on, so that the first frame waits only for what is left.
#include <atomic>
#include <future>
#include <memory>

namespace crv {

class BundledFonts {
public:
    BundledFonts() = default;
    BundledFonts(const BundledFonts&) = delete;
    BundledFonts& operator=(const BundledFonts&) = delete;
    ~BundledFonts();

    // Reads the system's font configuration on a thread of its own; called before the application
    // object exists, as fontconfig's files are most of what registering the first font costs.
    static std::shared_future<void> read_configuration();
    // Starts registering the files, in their order, once `configured` is ready (when valid).
    void start(std::shared_future<void> configured = {});
    // Waits for them, then makes "IBM Plex Sans" at 13 points the application's font: before the
    // first text is laid out. A failure of the whole step is a warning.
    void finish();

private:
    // The registration, run once by whoever begins it first: the thread or `finish()`.
    class Registration {
    public:
        void run();
        bool begun() const { return _begun; }
        // Waits for the run that began; its failure is thrown here.
        void wait() { _finished.get(); }

    private:
        std::atomic<bool> _begun{false};
        std::promise<void> _done;
        std::shared_future<void> _finished = _done.get_future().share();
    };
    std::shared_ptr<Registration> _registration;
    std::future<void> _registered;
    bool _finished = false;
};

}  // namespace crv
