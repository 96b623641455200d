/*
 * Gives QCoreApplication the names by which a default-constructed QSettings finds its store, so
 * call it before making one.
 */
#include "ApplicationIdentity.h"

#include <QCoreApplication>

namespace zel::update {

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL GmbH"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(ZEL_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("Tessamix"));
}

} // namespace zel::update
