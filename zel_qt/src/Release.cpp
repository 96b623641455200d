/*
 * Parses, prints and compares release numbers. Comparison goes through one shared key, so order
 * and equality cannot disagree on which fields count.
 */
#include "Release.h"

#include <QRegularExpression>

#include <tuple>

namespace zel::qt {

Release Release::fromVersionText(const QString& text, int build)
{
    // Text after the numbers is ignored. A missing part is captured as an empty string, which
    // `toInt` turns into 0: "2" gives 2.0.0.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    Release release;
    release.build = build;
    const QRegularExpressionMatch match = pattern.match(text);
    if (match.hasMatch()) {
        release.majorVersion = match.captured(1).toInt();
        release.minorVersion = match.captured(2).toInt();
        release.patchVersion = match.captured(3).toInt();
    }
    return release;
}

QString Release::toString() const
{
    return QStringLiteral("%1.%2.%3 Build %4")
        .arg(majorVersion)
        .arg(minorVersion)
        .arg(patchVersion)
        .arg(build);
}

namespace {
auto key(const Release& r)
{
    // The tuple compares numbers from left to right, so 1.10.0 comes after 1.9.9.
    return std::tie(r.majorVersion, r.minorVersion, r.patchVersion, r.build);
}
} // namespace

bool operator<(const Release& a, const Release& b)
{
    return key(a) < key(b);
}

bool operator==(const Release& a, const Release& b)
{
    return key(a) == key(b);
}

} // namespace zel::qt
