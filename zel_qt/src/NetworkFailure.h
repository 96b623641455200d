#pragma once

#include <QCoreApplication>
#include <QString>

class QNetworkReply;

namespace zel::qt {

/// Why a network request failed, in the user's language: Qt's own
/// `errorString()` is English and names the URL.
class NetworkFailure
{
    Q_DECLARE_TR_FUNCTIONS(zel::qt::NetworkFailure)

public:
    /// "the server has no file at this address (HTTP 404)", ...
    static QString reasonOf(const QNetworkReply& reply);
};

} // namespace zel::qt
