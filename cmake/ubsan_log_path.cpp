// Linked into every executable of an ASan+UBSan build. GCC loads UBSan as a
// runtime of its own beside ASan's, and that runtime writes its reports to
// standard error whatever log_path says; this hands it the log_path of
// UBSAN_OPTIONS, so its reports land in files as ASan's do.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

std::string log_path_of(const char* options)
{
    const std::string text = options ? options : "";
    const std::string key = "log_path=";
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find(':', at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (item.compare(0, key.size(), key) == 0)
            return item.substr(key.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

[[gnu::constructor]] void hand_ubsan_its_log_path()
{
    const std::string path = log_path_of(std::getenv("UBSAN_OPTIONS"));
    if (path.empty())
        return;
    void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!ubsan)
        return;
    // Looked up in the UBSan library itself: the name alone finds ASan's copy first.
    if (auto set_path = reinterpret_cast<void (*)(const char*)>(dlsym(ubsan, "__sanitizer_set_report_path")))
        set_path(path.c_str());
    dlclose(ubsan);
}

}  // namespace
