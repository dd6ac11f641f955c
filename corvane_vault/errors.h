#pragma once
// Failures of the Vault cryptography library.
//
// Every failure the library raises itself is one of the four kinds below, so a
// caller can catch VaultError at its boundary. Misuse by the caller (negative
// sizes, calls after finish, ...) is std::invalid_argument, which is not a
// VaultError. File-system errors and errors of a caller's fetch function pass
// through unchanged. Messages are for the log and never carry key material.

#include <stdexcept>
#include <string>

namespace corvane_vault {

inline constexpr const char* VERSION = "0.1.0";

class VaultError : public std::runtime_error {
public:
    explicit VaultError(const std::string& message) : std::runtime_error(message) {}
};

// The master key (or the key file's first line) does not open the Vault, or an
// unlocked object was locked and asked to open a file key.
class WrongMasterKeyError : public VaultError {
public:
    using VaultError::VaultError;
};

// The account has no Vault keys yet.
class VaultNotSetUpError : public VaultError {
public:
    using VaultError::VaultError;
};

// A file does not decrypt cleanly, or a file key belongs to another key pair.
class DamagedFileError : public VaultError {
public:
    using VaultError::VaultError;
};

// Input that is not in the documented format.
class FormatError : public VaultError {
public:
    using VaultError::VaultError;
};

}  // namespace corvane_vault
