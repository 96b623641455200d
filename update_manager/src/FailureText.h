#pragma once

#include <zel/mivex/client/Failure.h>
#include <zel/mivex/client/Mivex.h>

#include <QCoreApplication>
#include <QString>

namespace zel::update {

/// Why a check failed, as one sentence in the user's language, made from
/// the kind of the failure and the parts of the connection it names (the
/// server, the proxy); the library's own text is English and for logs.
class FailureText
{
    Q_DECLARE_TR_FUNCTIONS(zel::update::FailureText)

public:
    /// The sentence for `failure` of a connection with `parameters`.
    static QString sentence(const mivex::client::Failure& failure,
                            const mivex::client::ConnectionParameters& parameters);
    /// The sentence for a version query that the service answered with
    /// its status `status` (1 to 7 and any other number it sends).
    static QString serviceStatus(int status);
    /// Said instead of any failure when no update server is set.
    static QString noServer();
    /// A check that the user cancelled.
    static QString cancelled();
};

} // namespace zel::update
