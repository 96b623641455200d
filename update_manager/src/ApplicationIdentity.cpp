#include "ApplicationIdentity.h"

#include "StoreKey.h"

#include <QCoreApplication>

namespace zel::update {

void applyApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZEL GmbH"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(ZEL_ORGANIZATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("Tessamix"));
}

QByteArray storeKey()
{
    return QByteArray(build::storeKey, sizeof build::storeKey);
}

} // namespace zel::update
