/*
 * Turns an English finding of the connection check into the user's language by matching it against
 * a table of patterns and putting the captured values into a translated template. The table is
 * built once, but tr() runs at each translation, so a finding follows the language that is set at
 * that moment. Entries are tried from the top and the first match wins. Specific phrases therefore
 * stand before the general ones that would match them too.
 */
#include "gui/option/CheckFindings.h"

#include <QRegularExpression>

#include <functional>
#include <vector>

namespace zel::update::gui::option {
namespace {

/// One phrase of the check: its English pattern (anchored, the values as
/// groups) and its translation of those values.
struct Phrase
{
    // The numbers of its groups are those that `translate` reads with captured(), so the two have
    // to change together.
    QRegularExpression pattern;
    std::function<QString(const QRegularExpressionMatch&)> translate;
};

const std::vector<Phrase>& phrases()
{
    using Match = QRegularExpressionMatch;
    static const std::vector<Phrase> known = [] {
        auto re = [](const char* pattern) {
            // The anchors make a pattern cover the whole finding. Without them "no proxy" would
            // match inside a longer sentence and the rest of that sentence would be lost.
            return QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(pattern)));
        };
        return std::vector<Phrase>{
            {re("the desktop's proxy settings choose the route"),
             [](const Match&) {
                 // The pattern keeps the check's wording, "the desktop's", and only the text shown
                 // says "the system's". With the pattern changed to the shown wording, the finding
                 // would no longer match.
                 return CheckFindings::tr("the system's proxy settings choose the route");
             }},
            {re("plain HTTP goes through the proxy without a tunnel"),
             [](const Match&) {
                 return CheckFindings::tr("plain HTTP goes through the proxy without a tunnel");
             }},
            {re("no proxy"), [](const Match&) { return CheckFindings::tr("no proxy"); }},
            {re("plain HTTP"), [](const Match&) { return CheckFindings::tr("plain HTTP"); }},
            {re("an anonymous session is open"),
             [](const Match&) { return CheckFindings::tr("an anonymous session is open"); }},
            {re("a session as \"(.*)\" is open"),
             [](const Match& m) {
                 return CheckFindings::tr("a session as \"%1\" is open").arg(m.captured(1));
             }},
            {re("the session is closed"),
             [](const Match&) { return CheckFindings::tr("the session is closed"); }},
            {re("the list is empty"),
             [](const Match&) { return CheckFindings::tr("the list is empty"); }},
            {re("(\\d+) device\\(s\\)"),
             [](const Match& m) { return CheckFindings::tr("%1 device(s)").arg(m.captured(1)); }},
            {re("id (\\d+), type \"(.*)\", time-out (\\d+) s"),
             [](const Match& m) {
                 // A single arg() call fills all the markers in one pass. Chained calls would take
                 // a "%3" inside a captured type for a marker of the template.
                 return CheckFindings::tr("id %1, type \"%2\", time-out %3 s")
                     .arg(m.captured(1), m.captured(2), m.captured(3));
             }},
            {re("connected to the proxy (.*)"),
             [](const Match& m) {
                 // Stands before "connected to (.*)", which would match as well and take "the
                 // proxy" for a part of the value.
                 return CheckFindings::tr("connected to the proxy %1").arg(m.captured(1));
             }},
            {re("connected to (.*)"),
             [](const Match& m) {
                 return CheckFindings::tr("connected to %1").arg(m.captured(1));
             }},
            {re("(.*): resolved"),
             [](const Match& m) { return CheckFindings::tr("%1: resolved").arg(m.captured(1)); }},
            {re("CONNECT answered (.*)"),
             [](const Match& m) {
                 return CheckFindings::tr("CONNECT answered %1").arg(m.captured(1));
             }},
            {re("(.*), certificate verified for (.*)"),
             [](const Match& m) {
                 return CheckFindings::tr("%1, certificate verified for %2")
                     .arg(m.captured(1), m.captured(2));
             }},
            {re("\"zdev:list\": no reply"),
             [](const Match&) { return CheckFindings::tr("\"zdev:list\": no reply"); }},
            {re("no version record for (.*) yet"),
             [](const Match& m) {
                 return CheckFindings::tr("no version record for %1 yet").arg(m.captured(1));
             }},
            {re("certificate (\\d+): subject (.*), issuer (.*), valid (.*) to (.*)"),
             [](const Match& m) {
                 // Commas inside a name do no harm, as each group reaches as far as the rest of
                 // the pattern allows: "subject CN=a, O=b, issuer CN=c" gives "CN=a, O=b" as the
                 // subject.
                 return CheckFindings::tr("certificate %1: subject %2, issuer %3, valid %4 to %5")
                     .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4),
                          m.captured(5));
             }},
            {re("(.*): (https?) to (.*), through the proxy (.*) as \"(.*)\""),
             [](const Match& m) {
                 // The route phrases run from the most to the least specific. A finding that ends
                 // in `through the proxy p:8080 as "u"` would also match the next pattern, with
                 // `p:8080 as "u"` as the proxy.
                 return CheckFindings::tr("%1: %2 to %3, through the proxy %4 as \"%5\"")
                     .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4),
                          m.captured(5));
             }},
            {re("(.*): (https?) to (.*), through the proxy (.*)"),
             [](const Match& m) {
                 return CheckFindings::tr("%1: %2 to %3, through the proxy %4")
                     .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
             }},
            {re("(.*): (https?) to (.*), with the desktop's proxy settings"),
             [](const Match& m) {
                 return CheckFindings::tr("%1: %2 to %3, with the system's proxy settings")
                     .arg(m.captured(1), m.captured(2), m.captured(3));
             }},
            {re("(.*): (https?) to (.*)"),
             [](const Match& m) {
                 // Last of the routes, because its third group takes whatever follows "to ",
                 // including an English clause about a proxy.
                 return CheckFindings::tr("%1: %2 to %3")
                     .arg(m.captured(1), m.captured(2), m.captured(3));
             }},
        };
    }();
    return known;
}

} // namespace

QString CheckFindings::translated(const QString& finding)
{
    // For "3 device(s)" the group gives "3", which goes as text into the translation of "%1
    // device(s)"; no plural form is chosen by the number.
    for (const Phrase& phrase : phrases()) {
        const QRegularExpressionMatch match = phrase.pattern.match(finding);
        if (match.hasMatch())
            return phrase.translate(match);
    }
    // A finding worded differently from its pattern ends here without an error, so a phrase
    // changed in the check has to be changed in the table too.
    return finding;
}

} // namespace zel::update::gui::option
