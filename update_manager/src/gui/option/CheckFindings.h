#pragma once

#include <QCoreApplication>
#include <QString>

namespace zel::update::gui::option {

/// What a step of the connection check found, in the user's language.
/// The check words its findings in English around the values it found
/// (hosts, addresses, protocols, statuses); the phrases it uses are
/// translated here and the values kept. A finding without a known phrase
/// is shown as it is.
class CheckFindings
{
    Q_DECLARE_TR_FUNCTIONS(zel::update::gui::option::CheckFindings)

public:
    static QString translated(const QString& finding);
};

} // namespace zel::update::gui::option
