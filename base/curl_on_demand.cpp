// libcurl, loaded when the first request is made rather than with the program: it and the
// libraries it stands on (TLS, LDAP, SSH, IDN, ...) are a fifth of what the loader maps at start,
// and a window's first frame needs none of them. Every libcurl call of the tree comes here and
// goes on to the real function; when the library cannot be loaded, each answers as libcurl does
// when it cannot start (no handle, CURLE_FAILED_INIT).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// The functions of libcurl the tree calls; the header gives their types.
#define CRV_CURL_FUNCTIONS(X)                                                                                          \
    X(curl_global_init)                                                                                                \
    X(curl_global_cleanup)                                                                                             \
    X(curl_free)                                                                                                       \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_easy_perform)                                                                                               \
    X(curl_easy_pause)                                                                                                 \
    X(curl_easy_strerror)                                                                                              \
    X(curl_easy_escape)                                                                                                \
    X(curl_version_info)                                                                                               \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)                                                                                             \
    X(curl_multi_init)                                                                                                 \
    X(curl_multi_cleanup)                                                                                              \
    X(curl_multi_add_handle)                                                                                           \
    X(curl_multi_remove_handle)                                                                                        \
    X(curl_multi_perform)                                                                                              \
    X(curl_multi_poll)                                                                                                 \
    X(curl_multi_info_read)                                                                                            \
    X(curl_share_init)                                                                                                 \
    X(curl_share_setopt)                                                                                               \
    X(curl_share_cleanup)                                                                                              \
    X(curl_mime_init)                                                                                                  \
    X(curl_mime_free)                                                                                                  \
    X(curl_mime_addpart)                                                                                               \
    X(curl_mime_name)                                                                                                  \
    X(curl_mime_filename)                                                                                              \
    X(curl_mime_type)                                                                                                  \
    X(curl_mime_data)                                                                                                  \
    X(curl_mime_filedata)

// The real functions, all found at once on the first call of any of them; null when the library
// or one of them is missing.
class Curl {
public:
// Each name in the list becomes a pointer of the same name whose type comes from the header's
// declaration, so the compiler checks a call through the table against libcurl's own signature.
// The :: is needed: the plain name would clash with the member being declared.
#define CRV_CURL_MEMBER(name) decltype(&::name) name = nullptr;
    struct Table {
        CRV_CURL_FUNCTIONS(CRV_CURL_MEMBER)
    };
#undef CRV_CURL_MEMBER

    // Gives the filled table or null. The first call does the loading for all threads: call_once
    // makes concurrent callers wait until load() has ended, so nobody sees half a table. The
    // outcome is kept, so a failed load is not tried again and the answers of the wrappers do not
    // change halfway through the process.
    static const Table* get()
    {
        static std::once_flag once;
        static Table table;
        static bool loaded = false;
        std::call_once(once, [] { loaded = load(table); });
        return loaded ? &table : nullptr;
    }

private:
    // Opens the library and looks up each listed function by name; true only when all were found.
    // A table with gaps is refused whole, since the wrappers call through the pointers without
    // testing them.
    static bool load(Table& t)
    {
        // RTLD_NOW resolves everything the library needs here, so a missing dependency shows as a
        // failed load and not in the middle of a later call. RTLD_LOCAL keeps its names out of the
        // global scope, where the wrappers of the same names live.
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        bool all = true;
// The lookup stands left of "&& all", so it still runs after an earlier one has failed, and one
// failure keeps the flag false to the end. dlsym searches the library behind the handle and what
// it depends on, so it finds the real function and not the wrapper of the same name, which would
// call itself without end.
#define CRV_CURL_FIND(name) all = (t.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))) != nullptr && all;
        CRV_CURL_FUNCTIONS(CRV_CURL_FIND)
#undef CRV_CURL_FIND
        // Kept loaded for the rest of the process: handles outlive any one caller.
        return all;
    }
};

}  // namespace

// libcurl's own signatures put an enum before the "...": an int-sized value that C passes as its
// integer type, which clang's C++ check does not know.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

// The pattern of the wrappers below: fetch the table, pass the arguments on unchanged, or give a
// value that means failure in libcurl's own terms. Calling this one is enough to load the library.
CURLcode curl_global_init(long flags)
{
    const auto* c = Curl::get();
    return c ? c->curl_global_init(flags) : CURLE_FAILED_INIT;
}

// With no library nothing was initialised, so there is nothing to undo.
void curl_global_cleanup()
{
    if (const auto* c = Curl::get())
        c->curl_global_cleanup();
}

// Memory from curl_easy_escape() has to come back here, since the library frees it with its own
// allocator. With no library that function gave null, so skipping the call leaks nothing.
void curl_free(void* p)
{
    if (const auto* c = Curl::get())
        c->curl_free(p);
}

CURL* curl_easy_init()
{
    const auto* c = Curl::get();
    return c ? c->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h)
{
    if (const auto* c = Curl::get())
        c->curl_easy_cleanup(h);
}

// The one value after the option is read with the type its number names, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...)
{
    const auto* c = Curl::get();
    if (!c)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode out;
    // Option numbers are grouped by type in steps of 10000, and the tests go up the ranges, so
    // each needs only its upper edge: CURLOPT_MAXREDIRS (68) is read as a long, CURLOPT_URL
    // (10002) as a pointer, CURLOPT_WRITEFUNCTION (20011) as a function pointer and
    // CURLOPT_INFILESIZE_LARGE (30115) as a curl_off_t. A caller must pass that very type, such as
    // 1L and not 1, because va_arg converts nothing.
    if (option < CURLOPTTYPE_OBJECTPOINT)
        out = c->curl_easy_setopt(h, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        out = c->curl_easy_setopt(h, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        out = c->curl_easy_setopt(h, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        out = c->curl_easy_setopt(h, option, va_arg(ap, curl_off_t));
    else
        out = c->curl_easy_setopt(h, option, va_arg(ap, void*));
    va_end(ap);
    return out;
}

// Every kind of information is written where the one pointer after it points.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...)
{
    const auto* c = Curl::get();
    if (!c)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    // Pointers to a long, a char* and other results are all handed on as void*; the library picks
    // the real type from info, so the caller's variable must have the type that info asks for.
    const CURLcode out = c->curl_easy_getinfo(h, info, va_arg(ap, void*));
    va_end(ap);
    return out;
}

CURLcode curl_easy_perform(CURL* h)
{
    const auto* c = Curl::get();
    return c ? c->curl_easy_perform(h) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* h, int bitmask)
{
    const auto* c = Curl::get();
    return c ? c->curl_easy_pause(h, bitmask) : CURLE_FAILED_INIT;
}

// Has an answer even without the library, because an error text is wanted just when a request
// could not start. The text is static in both cases: callers must not free it.
const char* curl_easy_strerror(CURLcode code)
{
    const auto* c = Curl::get();
    return c ? c->curl_easy_strerror(code) : "libcurl could not be loaded";
}

// The result belongs to the caller and goes back through curl_free(); a length of 0 makes libcurl
// measure the text itself.
char* curl_easy_escape(CURL* h, const char* text, int length)
{
    const auto* c = Curl::get();
    return c ? c->curl_easy_escape(h, text, length) : nullptr;
}

curl_version_info_data* curl_version_info(CURLversion version)
{
    const auto* c = Curl::get();
    return c ? c->curl_version_info(version) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const auto* c = Curl::get();
    return c ? c->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (const auto* c = Curl::get())
        c->curl_slist_free_all(list);
}

CURLM* curl_multi_init()
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_init() : nullptr;
}

// The multi functions answer with a CURLMcode, so they need a failure of that type:
// CURLM_INTERNAL_ERROR stands where the easy ones use CURLE_FAILED_INIT.
CURLMcode curl_multi_cleanup(CURLM* m)
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_cleanup(m) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h)
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_add_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h)
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_remove_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running)
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int* numfds)
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_poll(m, extra_fds, extra_nfds, timeout_ms, numfds) : CURLM_INTERNAL_ERROR;
}

// Null is also what libcurl gives for an empty queue, so loops that read until null end by
// themselves without the library.
CURLMsg* curl_multi_info_read(CURLM* m, int* left)
{
    const auto* c = Curl::get();
    return c ? c->curl_multi_info_read(m, left) : nullptr;
}

CURLSH* curl_share_init()
{
    const auto* c = Curl::get();
    return c ? c->curl_share_init() : nullptr;
}

// The lock data kinds are ints, the lock functions function pointers, the user data a pointer.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...)
{
    const auto* c = Curl::get();
    if (!c)
        return CURLSHE_NOT_BUILT_IN;
    va_list ap;
    va_start(ap, option);
    CURLSHcode out;
    // CURL_LOCK_DATA_CONNECT and its like are enum values that travel through the "..." as int, so
    // reading a long here would take more bytes than were passed.
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
        out = c->curl_share_setopt(share, option, va_arg(ap, int));
    else if (option == CURLSHOPT_LOCKFUNC || option == CURLSHOPT_UNLOCKFUNC)
        out = c->curl_share_setopt(share, option, va_arg(ap, void (*)()));
    else
        out = c->curl_share_setopt(share, option, va_arg(ap, void*));
    va_end(ap);
    return out;
}

CURLSHcode curl_share_cleanup(CURLSH* share)
{
    const auto* c = Curl::get();
    return c ? c->curl_share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

curl_mime* curl_mime_init(CURL* h)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_init(h) : nullptr;
}

void curl_mime_free(curl_mime* mime)
{
    if (const auto* c = Curl::get())
        c->curl_mime_free(mime);
}

curl_mimepart* curl_mime_addpart(curl_mime* mime)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_addpart(mime) : nullptr;
}

CURLcode curl_mime_name(curl_mimepart* part, const char* name)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_filename(curl_mimepart* part, const char* name)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_filename(part, name) : CURLE_FAILED_INIT;
}

CURLcode curl_mime_type(curl_mimepart* part, const char* type)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_type(part, type) : CURLE_FAILED_INIT;
}

// The size goes along with the data, so a part may hold zero bytes; libcurl makes its own copy.
CURLcode curl_mime_data(curl_mimepart* part, const char* data, size_t size)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_data(part, data, size) : CURLE_FAILED_INIT;
}

// Takes a path, not the contents: libcurl reads the file while it sends the part. It also sets the
// part's file name from the path, which a later curl_mime_filename() replaces.
CURLcode curl_mime_filedata(curl_mimepart* part, const char* name)
{
    const auto* c = Curl::get();
    return c ? c->curl_mime_filedata(part, name) : CURLE_FAILED_INIT;
}

}  // extern "C"
