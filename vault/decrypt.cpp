/*
 * Builds link requests for vault file rows and streams an encrypted file through a decryptor into
 * a part file. decrypt_to_file keeps one decryptor and one byte count for the whole run;
 * feed_range opens each new range at that count, so a broken connection resumes where it stopped.
 * A lock or a cancel ends the run between chunks. The part file is finished only after the
 * decryptor has accepted the end of the data.
 */
#include "vault/cor_vault.h"
#include "base/service_row.h"
#include "vault/part_file.h"

#include "corvane_vault/errors.h"

#include <cstdio>
#include <system_error>

namespace cor_vault {

namespace cv = corvane_vault;
namespace fs = std::filesystem;

LinkRequest CorVault::link_request_for(const Json& item, std::function<std::string()> renew_link) const
{
    if (!item.is_object())
        throw CorVaultError(std::string(Problem::FAILED), "not a file");
    LinkRequest r;
    r.wrapped_key = wrapped_key_of(item);
    // Tested before the lock, so a row without a wrapped key reports SHARED even while the Vault
    // is locked.
    if (r.wrapped_key.empty())
        throw CorVaultError(std::string(Problem::SHARED), "no file_key");
    if (!is_unlocked())
        throw CorVaultError(std::string(Problem::LOCKED));
    r.file_code = field_text(item, crv::service_keys::FILE_CODE);
    if (r.file_code.empty())
        r.file_code = field_text(item, "filecode");
    r.name = field_text(item, "name");
    if (r.name.empty())
        r.name = field_text(item, "Name");
    if (r.name.empty())
        r.name = r.file_code;
    const std::string path = _norm_path(field_text(item, crv::row_keys::FULL_PATH));
    if (!renew_link) {
        // Copies the code and path, so the row may go away, but keeps a bare this: the vault must
        // outlive the request. The path is sent only when the row had no file code.
        renew_link = [this, code = r.file_code, path] {
            Params params;
            if (!code.empty())
                params.emplace_back(crv::service_keys::FILE_CODE, code);
            else
                params.emplace_back("file_path", path);
            Json answer = api(OP_DIRECT_LINK, params);
            const Json* status = field(answer, "status");
            const Json* result = field(answer, "result");
            const Json* url = result ? field(*result, "url") : nullptr;
            if (!status || !status->is_number() || *status != 200 || !result->is_object() || !url ||
                !url->is_string() || url->get_ref<const std::string&>().empty())
                throw CorVaultError(std::string(Problem::EXPIRED), "no new link");
            return url->get<std::string>();
        };
    }
    r.renew_link = std::move(renew_link);
    std::string first = field_text(item, "direct_link");
    if (!first.empty())
        r.first_url = first;
    return r;
}

void CorVault::_check_job(const _Job& job, const Cancelled& cancelled)
{
    // A lock wins over a cancel when both have happened; an empty cancelled function is allowed.
    if (job.cancelled_by_lock())
        throw CorVaultError(std::string(Problem::LOCKED));
    if (cancelled && cancelled())
        throw CorVaultError(std::string(Problem::CANCELLED));
}

namespace {

// Scope guard for returns and exceptions alike. Declared after the shared job, it is destroyed
// first, so the job still exists when forget gets its address.
struct Forget {
    CorVault* vault;
    const OpenThing* job;
    ~Forget() { vault->forget(job); }
};

// Only failures of the range source count as a break. A failure to write the
// part file ends the run unchanged: its chunk already went into the decryptor
// and must not be fed twice.
template <typename Step>
bool transient(Step&& step)
{
    try {
        step();
        return true;
    } catch (const CorVaultError&) {
        // CorVaultError is a std::exception too, so this handler must come first; otherwise such
        // an error would be put to is_transient.
        throw;
    } catch (const std::exception& e) {
        if (!is_transient(e))
            throw;
        return false;
    }
}

// One ranged read from `received` on, fed through the decryptor into the part file
// until the stream ends or breaks; `received` counts what went in.
void feed_range(const RangeSource& get_range, cv::FileDecryptor& decryptor, PartFile& part, std::int64_t& received,
                std::int64_t total, const std::function<void()>& check, const Progress& progress)
{
    struct Closer {
        std::unique_ptr<ByteStream> s;
        ~Closer()
        {
            if (s)
                try {
                    s->close();
                } catch (...) {
                }
        }
    } stream;
    if (transient([&] { stream.s = get_range(received, std::nullopt); }) && stream.s) {
        for (;;) {
            check();
            std::optional<Bytes> chunk;
            if (!transient([&] { chunk = stream.s->next_chunk(); }) || !chunk)
                break;
            // Bytes beyond the expected size are dropped: with total 1024, received 1000 and a
            // 64-byte chunk, take is 24. As received is below total here, 0 means an empty chunk,
            // which ends this range.
            const std::int64_t take =
                std::min<std::int64_t>(static_cast<std::int64_t>(chunk->size()), total - received);
            if (take == 0)
                break;
            part.write(decryptor.update(cv::ByteView(chunk->data(), static_cast<std::size_t>(take))));
            received += take;
            if (progress)
                progress(static_cast<double>(received) / static_cast<double>(total));
            if (received >= total)
                break;
        }
    }
    if (stream.s) {
        try {
            stream.s->close();
        } catch (...) {
        }
        stream.s.reset();
    }
}

}  // namespace

void CorVault::decrypt_to_file(const RangeSource& get_range, std::string_view wrapped_key, std::int64_t encrypted_size,
                               const fs::path& target, const Progress& progress, const Cancelled& cancelled,
                               std::optional<std::int64_t> max_bytes)
{
    const std::int64_t total = encrypted_size;
    // A size of 32 passes; 0 and 40 are refused before a key is unwrapped or a folder made.
    if (total < 16 || total % 16 != 0)
        throw CorVaultError(std::string(Problem::DAMAGED),
                            "size " + std::to_string(total) + " is not an encrypted file");
    if (max_bytes && total > *max_bytes)
        throw CorVaultError(std::string(Problem::TOO_LARGE));
    std::optional<cv::FileDecryptor> decryptor;
    {
        Bytes key = file_key_plain(wrapped_key);
        decryptor.emplace(key);
        std::fill(key.begin(), key.end(), 0);
    }
    auto job = std::make_shared<_Job>();
    _track(job);
    Forget forget{this, job.get()};

    // A bare file name has an empty parent path; making it absolute first gives create_directories
    // a real folder.
    fs::path absolute = fs::absolute(target);
    fs::create_directories(absolute.parent_path());
    PartFile part(absolute);
    std::int64_t received = 0;
    int stalls = 0, breaks = 0;
    const std::function<void()> check = [&] { _check_job(*job, cancelled); };
    while (received < total) {
        check();
        const std::int64_t before = received;
        feed_range(get_range, *decryptor, part, received, total, check, progress);
        if (received < total) {
            ++breaks;
            // Any progress resets stalls, so only the sixth fruitless range in a row gives up.
            // breaks is never reset and stops a link that trickles at its 301st break.
            stalls = received > before ? 0 : stalls + 1;
            if (stalls > 5 || breaks > 300)
                throw CorVaultError(std::string(Problem::OFFLINE), "the connection kept breaking");
            _sleep(retry_delay());
        }
    }
    Bytes last;
    try {
        // Must precede part.finish(): a damaged end throws here, so the part file is left
        // unfinished.
        last = decryptor->finish();
    } catch (const cv::DamagedFileError& e) {
        throw CorVaultError(std::string(Problem::DAMAGED), std::string(e.what()));
    }
    part.write(last);
    part.finish();
}

}  // namespace cor_vault
