/*
 * Serves one encrypted file as plain content through a loopback server and ties that server's life
 * to the vault. open_stream unwraps the key, builds a RangeReader, starts the server and registers
 * the stream with the CorVault. close undoes this once, whoever calls it, while on_lock first
 * refuses requests and then leaves the close to a background task. The stream keeps a plain
 * pointer to its owner, so the CorVault must outlive it.
 */
#include "vault/cor_vault.h"

#include "corvane_vault/errors.h"

namespace cor_vault {

namespace cv = corvane_vault;

CorVaultStream::CorVaultStream(CorVault* owner, std::unique_ptr<LoopbackServer> server, std::string url_,
                               std::int64_t plain_size_, std::function<void()> on_close)
    : _url(std::move(url_))
    , _plain_size(plain_size_)
    , _owner(owner)
    , _server(std::move(server))
    , _on_close(std::move(on_close))
{}

// The server's own destructor stops it when nobody closed the stream.
CorVaultStream::~CorVaultStream() = default;

bool CorVaultStream::closed() const
{
    std::lock_guard g(_lock);
    return _closed;
}

void CorVaultStream::close()
{
    {
        std::lock_guard g(_lock);
        if (_closed)
            return;
        // The flag is set under the lock before any work, so of several callers only one does the
        // closing.
        _closed = true;
    }
    // forget drops the vault's shared_ptr to this stream, so the caller needs one of its own while
    // close runs.
    _owner->forget(this);
    try {
        if (_server)
            _server->close();
    } catch (...) {
    }
    // A separate try block, so the callback still runs when closing the server threw.
    try {
        if (_on_close)
            _on_close();
    } catch (...) {
    }
}

void CorVaultStream::on_lock()
{
    // Nothing more is served from here on, even before the close below runs.
    if (_server)
        _server->refuse();
    // The task keeps the stream alive, so its close callback runs even when
    // nobody else holds the stream any more.
    _owner->background("CorVaultStreamClose", [self = shared_from_this()] { self->close(); });
}

std::shared_ptr<CorVaultStream> CorVault::open_stream(cv::Fetch fetch, std::string_view wrapped_key,
                                                      std::int64_t encrypted_size, std::string name,
                                                      std::optional<std::string> content_type,
                                                      std::function<void()> on_close)
{
    std::shared_ptr<cv::RangeReader> reader;
    std::int64_t size = 0;
    {
        Bytes key = file_key_plain(wrapped_key);
        try {
            reader = std::make_shared<cv::RangeReader>(key, encrypted_size, std::move(fetch));
            // The plain key is overwritten once the reader is built, and again in both handlers
            // below, so it does not linger in freed memory.
            std::fill(key.begin(), key.end(), 0);
            size = reader->size();
        } catch (const cv::DamagedFileError& e) {
            std::fill(key.begin(), key.end(), 0);
            throw CorVaultError(std::string(Problem::DAMAGED), std::string(e.what()));
        } catch (const cv::FormatError& e) {
            std::fill(key.begin(), key.end(), 0);
            throw CorVaultError(std::string(Problem::DAMAGED), std::string(e.what()));
        }
    }
    std::string type = content_type && !content_type->empty() ? *content_type : mime_for(name);
    auto server = std::make_unique<LoopbackServer>(reader, type, name);
    std::string url = server->start();
    auto stream = std::make_shared<CorVaultStream>(this, std::move(server), std::move(url), size, std::move(on_close));
    _track(stream);
    // Checked after tracking, because the vault may have been locked while the stream was being
    // built. The caller then gets LOCKED instead of a stream, and close has stopped the server and
    // run on_close.
    if (!is_unlocked()) {
        stream->close();
        throw CorVaultError(std::string(Problem::LOCKED));
    }
    return stream;
}

}  // namespace cor_vault
