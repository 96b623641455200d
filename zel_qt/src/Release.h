#pragma once

#include <QString>

namespace zel::qt {

/// A release of a product: version numbers and build number, ordered by
/// major, minor, patch and then build.
struct Release
{
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    int build = 0;

    /// The installed release from a version text that starts with
    /// "major[.minor[.patch]]" (such as "1.0.2 Build 20090714") and a build
    /// number. Missing or unreadable numbers count as 0.
    static Release fromVersionText(const QString& text, int build);

    /// "major.minor.patch Build build", the way the product names releases.
    QString toString() const;

    friend bool operator<(const Release& a, const Release& b);
    friend bool operator==(const Release& a, const Release& b);
};

} // namespace zel::qt
