#pragma once
// The running MD5 of a stream of bytes: the fingerprint a file server keeps as a stored object's
// ETag. It has no security role.

#include "corvane_vault/cipher.h"

#include <memory>
#include <string>

namespace corvane_vault {

class Md5 {
public:
    Md5();
    void update(ByteView data);
    // 32 lower-case hex digits of everything given so far; the digest runs on after it.
    std::string hex() const;

private:
    std::unique_ptr<evp_md_ctx_st, detail::MdCtxDeleter> _ctx;
};

namespace detail {
// A fresh MD5 state, asked for as a non-security use (plain MD5 where that is refused).
std::unique_ptr<evp_md_ctx_st, MdCtxDeleter> new_md5();
// Feeds data to an MD5 state.
void md5_update(evp_md_ctx_st* ctx, const std::uint8_t* data, std::size_t len);
// The hex digest of a copy of the state, which runs on.
std::string md5_hex_of(const evp_md_ctx_st* ctx);
}  // namespace detail

}  // namespace corvane_vault
