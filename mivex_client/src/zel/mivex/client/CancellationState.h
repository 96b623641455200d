/*
 * Defines the state behind `Cancellation`: the token through which it cancels exchanges.
 */
#pragma once

#include <zel/mivex/client/Cancellation.h>

#include "zel/webservice/client/ExchangeCancel.h"

namespace zel::mivex::client {

struct Cancellation::State
{
    webservice::client::CancelToken token;
};

} // namespace zel::mivex::client
