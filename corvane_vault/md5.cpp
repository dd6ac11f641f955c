/*
 * Keeps a running MD5 in an OpenSSL digest context. The class owns one context and passes it to
 * the detail functions that start it, feed it and read it out; a failed step there ends in
 * throw_openssl.
 */
#include "corvane_vault/md5.h"

#include "corvane_vault/detail/ossl.h"

namespace corvane_vault {

namespace detail {

namespace {
const EVP_MD* md5_algorithm()
{
    static const EVP_MD* md = [] {
        // The "-fips" query lifts a default demand for FIPS algorithms, under which a plain fetch
        // of MD5 would find nothing.
        const EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", "-fips");
        if (!m) {
            clear_openssl_errors();
            m = EVP_md5();
        }
        return m;
    }();
    return md;
}
}  // namespace

std::unique_ptr<evp_md_ctx_st, MdCtxDeleter> new_md5()
{
    std::unique_ptr<evp_md_ctx_st, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md5_algorithm(), nullptr) != 1)
        throw_openssl("cannot start MD5");
    return ctx;
}

void md5_update(evp_md_ctx_st* ctx, const std::uint8_t* data, std::size_t len)
{
    if (len > 0 && EVP_DigestUpdate(ctx, data, len) != 1)
        throw_openssl("MD5 failed");
}

std::string md5_hex_of(const evp_md_ctx_st* ctx)
{
    // Finalising ends a context, so a copy is finalised and the caller's can take more data.
    MdCtx copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx) != 1)
        throw_openssl("cannot copy MD5 state");
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_DigestFinal_ex(copy.get(), md, &len) != 1)
        throw_openssl("MD5 failed");
    return hex_lower({md, len});
}

}  // namespace detail

Md5::Md5() : _ctx(detail::new_md5()) {}

void Md5::update(ByteView data)
{
    detail::md5_update(_ctx.get(), data.data(), data.size());
}

std::string Md5::hex() const
{
    return detail::md5_hex_of(_ctx.get());
}

}  // namespace corvane_vault
