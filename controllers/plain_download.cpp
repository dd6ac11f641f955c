#include "controllers/plain_download.h"

#include "app/http_client.h"
#include "vault/errors.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace crv::versions {

using cor_vault::CorVaultError;
namespace Problem = cor_vault::Problem;
namespace fs = std::filesystem;

namespace {

std::pair<std::string, std::string> split_ext(const std::string& n)
{
    const auto dot = n.rfind('.');
    if (dot != std::string::npos && n.find_first_not_of('.') < dot)
        return {n.substr(0, dot), n.substr(dot)};
    return {n, {}};
}

bool taken(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) || fs::exists(fs::symlink_status(fs::path(p.string() + ".part"), ec));
}

// Total size from "Content-Range: bytes a-b/total".
std::optional<std::int64_t> total_of(const http::Response& r)
{
    const std::string cr = r.header("content-range");
    const auto slash = cr.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    try {
        size_t used = 0;
        const long long v = std::stoll(cr.substr(slash + 1), &used);
        if (v >= 0)
            return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void check_scheme(const std::string& url, const PlainReadOptions& o)
{
    const bool https = url.rfind("https://", 0) == 0;
    const bool loop_http = o.allow_loopback_http && url.rfind("http://127.0.0.1", 0) == 0;
    if (!https && !loop_http)
        throw CorVaultError(std::string(Problem::INSECURE), "link is not https");
}

// One ranged request with renewal and busy waits. Bytes of an answer that
// turns out not to be 200 or 206 are taken back through rollback.
http::Response ranged(std::string& url, const VersionLink& link, const std::string& range,
                      const std::function<bool(const char*, size_t)>& on_data, const std::function<void()>& rollback,
                      const Cancelled& cancelled, const PlainReadOptions& o)
{
    bool renewed = false;
    int busy = 0;
    while (true) {
        check_scheme(url, o);
        http::Request req;
        req.url = url;
        req.headers = {{"Range", "bytes=" + range}};
        req.connect_timeout_ms = 15000;
        req.read_timeout_ms = 30000;
        if (on_data)
            req.on_data = [&](const char* d, size_t n) {
                if (cancelled && cancelled())
                    return false;
                return on_data(d, n);
            };
        http::Response r = http::perform(req);
        const bool good = r.ok() && (r.status == 200 || r.status == 206);
        if (!good && rollback)
            rollback();
        if (cancelled && cancelled())
            throw CorVaultError(std::string(Problem::CANCELLED), "download cancelled");
        if (!r.ok())
            return r;
        if (r.status == 403 || r.status == 404 || r.status == 410) {
            if (renewed || !link.renew)
                throw CorVaultError(std::string(Problem::EXPIRED), "link refused");
            renewed = true;
            std::string fresh;
            try {
                fresh = link.renew();
            } catch (const CorVaultError&) {
                throw;
            } catch (const std::exception&) {
                throw CorVaultError(std::string(Problem::EXPIRED), "renewal failed");
            }
            if (fresh.empty())
                throw CorVaultError(std::string(Problem::EXPIRED), "renewal gave no link");
            url = fresh;
            continue;
        }
        if (r.status == 429 || r.status == 503) {
            if (busy >= 3)
                throw CorVaultError(std::string(Problem::BUSY), "server busy");
            std::this_thread::sleep_for(std::chrono::duration<double>(o.retry_delay * std::pow(2.0, busy)));
            ++busy;
            continue;
        }
        if (!good)
            throw CorVaultError(std::string(Problem::FAILED), "unexpected answer " + std::to_string(r.status));
        return r;
    }
}

}  // namespace

std::string safe_file_name(const std::string& name)
{
    QString s = QString::fromStdString(name);
    QString out;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 32 || QStringLiteral("\\/:*?\"<>|").contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    out = out.trimmed();
    while (out.startsWith('.'))
        out.remove(0, 1);
    while (out.endsWith('.'))
        out.chop(1);
    if (out.isEmpty())
        out = QStringLiteral("file");
    const std::string cleaned = out.toStdString();
    const QList<uint> points = out.toUcs4();
    if (points.size() > 120)
        out = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 120);
    std::string result = out.toStdString();
    if (result.size() <= kMaxNameBytes)
        return result;
    // Long characters: 120 of them can pass the file system's 255 bytes. Cut by bytes on a
    // character boundary and keep the extension.
    auto [stem, ext] = split_ext(cleaned);
    if (ext.size() > 32) {
        stem = cleaned;
        ext.clear();
    }
    std::size_t cut = std::min(stem.size(), kMaxNameBytes - ext.size());
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
        --cut;
    return stem.substr(0, cut) + ext;
}

fs::path unique_path(const fs::path& folder, const std::string& name)
{
    const std::string safe = safe_file_name(name);
    const fs::path first = folder / fs::u8path(safe);
    if (!taken(first))
        return first;
    const auto [stem, ext] = split_ext(safe);
    for (int i = 2;; ++i) {
        const fs::path p = folder / fs::u8path(stem + " (" + std::to_string(i) + ")" + ext);
        if (!taken(p))
            return p;
    }
}

void download_plain_file(const VersionLink& link, const fs::path& target, const Progress& progress,
                         const Cancelled& cancelled, const PlainReadOptions& options)
{
    const fs::path part(target.string() + ".part");
    std::string url = link.url;
    struct Cleanup {
        const fs::path& p;
        bool keep = false;
        ~Cleanup()
        {
            if (!keep) {
                std::error_code ec;
                fs::remove(p, ec);
            }
        }
    } cleanup{part};

    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out)
        throw fs::filesystem_error("cannot open the partial file", part, std::make_error_code(std::errc::io_error));

    std::optional<std::int64_t> size = link.size;
    if (size && *size < 0)
        size.reset();
    if (!size) {
        const http::Response r = ranged(url, link, "0-0", nullptr, nullptr, cancelled, options);
        if (!r.ok())
            throw CorVaultError(std::string(Problem::OFFLINE), "size request failed");
        size = total_of(r);
        if (!size && r.status == 200)
            size = static_cast<std::int64_t>(r.body.size());
        if (!size)
            throw CorVaultError(std::string(Problem::NO_RANGE), "no size");
    }

    std::int64_t written = 0;
    int in_a_row = 0, failures = 0;
    while (written < *size) {
        const std::int64_t start = written;
        bool disk_failed = false;
        auto sink = [&](const char* d, size_t n) {
            out.write(d, static_cast<std::streamsize>(n));
            if (!out) {
                disk_failed = true;
                return false;
            }
            written += static_cast<std::int64_t>(n);
            if (progress && *size > 0)
                progress(std::min(1.0, static_cast<double>(written) / static_cast<double>(*size)));
            return true;
        };
        auto rollback = [&] {
            out.flush();
            out.seekp(start);
            written = start;
        };
        http::Response r = ranged(url, link, std::to_string(start) + "-", sink, rollback, cancelled, options);
        if (disk_failed)
            throw fs::filesystem_error("cannot write the partial file", part,
                                       std::make_error_code(std::errc::io_error));
        if (r.ok() && r.status == 200 && start > 0) {
            // The server ignored the range: the bytes from 0 were written from start.
            out.close();
            out.open(part, std::ios::binary | std::ios::trunc);
            written = 0;
            continue;
        }
        if (written > start) {
            in_a_row = 0;
        } else {
            ++in_a_row;
        }
        if (written < *size) {
            ++failures;
            if (in_a_row > 5 || failures > 300)
                throw CorVaultError(std::string(Problem::OFFLINE), "connection keeps failing");
        }
    }
    if (written > *size)
        throw CorVaultError(std::string(Problem::SOURCE_CHANGED), "more bytes than expected");
    out.flush();
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot write the partial file", part, std::make_error_code(std::errc::io_error));
    if (progress)
        progress(1.0);
    // A hard link refuses an existing target, so nothing is ever replaced.
    std::error_code ec;
    fs::create_hard_link(part, target, ec);
    if (ec) {
        if (fs::exists(target))
            throw fs::filesystem_error("target exists", target, std::make_error_code(std::errc::file_exists));
        fs::rename(part, target);
    } else {
        fs::remove(part, ec);
    }
    cleanup.keep = true;
}

}  // namespace crv::versions
