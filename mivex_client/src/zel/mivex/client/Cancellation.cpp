/*
 * Forwards cancel and query to the token inside `State`, whose full definition this unit includes
 * because creating it needs the complete type.
 */
#include <zel/mivex/client/Cancellation.h>

#include "zel/mivex/client/CancellationState.h"

namespace zel::mivex::client {

Cancellation::Cancellation() : state_(std::make_unique<State>()) {}

Cancellation::~Cancellation() = default;

void Cancellation::cancel()
{
    webservice::client::ExchangeCancel::cancel(state_->token);
}

bool Cancellation::isCancelled() const
{
    return state_->token.isCancelled();
}

} // namespace zel::mivex::client
