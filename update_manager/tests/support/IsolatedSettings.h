#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace zel::update::testing {

/// Points the user and the system settings store of this process at fresh
/// directories of their own for as long as it lives.
class IsolatedSettings
{
public:
    IsolatedSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("user"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           dir_.filePath("system"));
    }

    /// The system-wide store of the application.
    static QSettings system()
    {
        return QSettings(QSettings::SystemScope, QCoreApplication::organizationName(),
                         QCoreApplication::applicationName());
    }

private:
    QTemporaryDir dir_;
};

} // namespace zel::update::testing
