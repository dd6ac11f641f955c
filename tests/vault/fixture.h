#pragma once
// What the Vault engine tests share: a scripted service call, account
// key answers made with the library tests' key fixtures, and small waits.

#include "corvane_vault/helpers.h"

#include "vault/cor_vault.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtest {

using cor_vault::CorVault;
using cor_vault::CorVaultError;
using cor_vault::CorVaultOptions;
using cor_vault::Json;
using cor_vault::Params;
using corvane_vault::Bytes;

inline const std::string kV1Key = "Qm7xT2pLk9Vd4Rs8";
inline const std::string kV2Key = "AbCdEfGhJkMnPqRsTuVwXyZ2";
inline const Bytes kSalt = vt::unhex("5a17c0ffee0ddba11c0ffee5eed5a175");

// Wrapped private keys, made once per run (the key derivation is slow).
const std::string& v1_wrapped();
const std::string& v2_wrapped();
Json v1_result(Json unlock_minutes = 60);
Json v2_result();
// The v1 key answer, with encrypting on this computer allowed or not.
inline Json device_keys(bool device = true)
{
    Json k = v1_result();
    k["device_upload"] = device;
    return k;
}
inline Json ok(Json result)
{
    return Json{{"status", 200}, {"msg", "OK"}, {"result", std::move(result)}};
}

// A service call that answers per operation from a table and records calls.
class FakeApi {
public:
    std::function<std::optional<Json>(const std::string&, const Params&)> handler;
    std::map<std::string, Json> answers;
    std::vector<std::pair<std::string, Params>> calls;
    std::mutex m;

    cor_vault::ApiGet fn()
    {
        return [this](const std::string& op, Params p) -> std::optional<Json> {
            {
                std::lock_guard g(m);
                calls.emplace_back(op, p);
            }
            if (handler)
                return handler(op, p);
            std::lock_guard g(m);
            auto it = answers.find(op);
            if (it == answers.end())
                return std::nullopt;
            return it->second;
        };
    }
    void set(const std::string& op, Json answer)
    {
        std::lock_guard g(m);
        answers[op] = std::move(answer);
    }
    std::size_t count(const std::string& op)
    {
        std::lock_guard g(m);
        std::size_t n = 0;
        for (auto& c : calls)
            n += c.first == op;
        return n;
    }
};

// The problem code of what fn throws, "(none)" when it returns.
template <class F>
std::string problem_of(F&& fn)
{
    try {
        fn();
    } catch (const CorVaultError& e) {
        return e.problem();
    }
    return "(none)";
}
template <class F>
CorVaultError error_of(F&& fn)
{
    try {
        fn();
    } catch (const CorVaultError& e) {
        return e;
    }
    ADD_FAILURE() << "no CorVaultError";
    return CorVaultError("(none)");
}

// Polls until pred holds or the bound passes.
inline bool eventually(const std::function<bool()>& pred, double seconds = 5.0)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// A Vault over a private temporary root, with the account's v1 keys served.
struct VaultSetup {
    vt::TempDir root;
    FakeApi api;
    std::unique_ptr<CorVault> vault;
    explicit VaultSetup(CorVaultOptions o = {}, Json result = v1_result())
    {
        api.set("vault/keys", ok(std::move(result)));
        o.temp_root = root.path().string();
        vault = std::make_unique<CorVault>(api.fn(), o);
    }
};

// Log lines of the module, captured while the object lives.
struct LogCapture {
    std::mutex m;
    std::vector<std::string> lines;
    LogCapture()
    {
        cor_vault::set_log_sink([this](cor_vault::LogLevel, std::string_view, std::string_view msg) {
            std::lock_guard g(m);
            lines.emplace_back(msg);
        });
    }
    ~LogCapture() { cor_vault::set_log_sink(nullptr); }
    int count_starting(const std::string& prefix)
    {
        std::lock_guard g(m);
        int n = 0;
        for (auto& l : lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// A file key wrapped with the account's (or another account's) public key.
std::string wrap_for_account(const Bytes& key);
std::string wrap_for_other(const Bytes& key);
// Any bytes wrapped for the account by the openssl command (no length check).
std::string wrap_raw_for_account(const Bytes& raw);
// An encrypted file under key.
Bytes encrypt(const Bytes& plain, const Bytes& key);

}  // namespace vtest
