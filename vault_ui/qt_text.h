#pragma once
// The Vault libraries speak UTF-8 std::string; the window speaks QString.
#include <QString>

#include <string>

namespace cor_vault_qt {

inline QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace cor_vault_qt
