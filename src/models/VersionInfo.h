#pragma once

#include <QString>

#include <optional>

namespace qelt {

// The running build's version texts.
struct VersionInfo
{
    std::optional<QString> shortVersion; // "0.4.5"
    std::optional<QString> buildVersion; // "52"

    static VersionInfo forThisBuild();
};

} // namespace qelt
