/*
 * Runs a connect as three stages in fixed order, probe, device list and session, and stops at the
 * first that fails. `run` moves `stage` on before each step, so its catch blocks know which step
 * an exception belongs to. `fail` only turns the error into `failure_`; `report` then hands that
 * to the observer, so `failure_` must be set before `report` is called. The probe is reported in
 * `run` itself, because its report needs the trace.
 */
#include "zel/mivex/client/ConnectSequence.h"

#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/WebServiceException.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ExchangeTrace.h"
#include "zel/webservice/client/ReplyLimits.h"
#include "zel/webservice/client/SoapCache.h"

#include "ProtocolTypes.h"

#include <boost/pointer_cast.hpp>

#include <chrono>
#include <optional>

namespace zel::mivex::client {

using Kind = Failure::Kind;
using webservice::client::ExchangeTrace;
using webservice::client::KeepAlive;

ConnectSequence::ConnectSequence(const ConnectionParameters& parameters,
                                 webservice::client::DeviceManager& manager,
                                 ConnectObserver* observer)
    : parameters_(parameters), manager_(manager), observer_(observer)
{
}

bool ConnectSequence::run(boost::shared_ptr<MivexDevice>& device, KeepAlive keepAlive,
                          const boost::function<void()>& connectionClosed,
                          webservice::client::CancelHandle cancel)
{
    // Clears what an earlier run left: the observer gets `failure_` after passed steps too, and
    // must then see kind None.
    failure_ = Failure();
    // Each exchange is bounded on its own; the connect as a whole, its probe,
    // its device list and its opening of the session, has a deadline too.
    std::optional<webservice::client::ConnectDeadline> deadline;
    // Without a cache there is no overall deadline. With one, the optional keeps it in force until
    // `run` returns or throws.
    if (webservice::client::SoapCache* cache = manager_.cache())
        deadline.emplace(
            *cache, std::chrono::seconds(webservice::client::ReplyLimits::kConnectDeadlineSeconds));
    ConnectStage stage = ConnectStage::Probe;
    try {
        ExchangeTrace trace;
        if (const webservice::Failure probed = manager_.probe(&trace, cancel); probed.isFailure()) {
            fail(stage, probed, "the connection attempt failed");
            if (observer_)
                observer_->probed(trace, failure_);
            return false;
        }
        if (observer_)
            observer_->probed(trace, failure_);

        stage = ConnectStage::DeviceList;
        // The cast gives null both for no device and for a device of another class; either ends as
        // NoMivexDevice.
        device = boost::dynamic_pointer_cast<MivexDevice>(
            manager_.createDevice(kMivexDeviceType, cancel));
        if (!device) {
            failure_ = Failure(
                Kind::NoMivexDevice,
                shownText(noDeviceText(parameters_.url, kMivexDeviceType, manager_.devices()),
                          secretsOf(parameters_)));
            report(stage);
            return false;
        }
        report(stage);
        // Handed over before the open, so that the callback is in place by the time a session
        // exists.
        device->setConnectionClosedCb(connectionClosed);

        stage = ConnectStage::Open;
        // Read access also for the writing operations: what a session may
        // change follows from its account, not from this mode.
        if (parameters_.user.empty())
            device->open(keepAlive, SERVICE_READ, cancel);
        else
            device->openAuthenticated(parameters_.user, parameters_.password, keepAlive,
                                      SERVICE_READ, cancel);
        report(stage);
        return true;
    } catch (const webservice::WebServiceException& e) {
        fail(stage, e.failure(), e.what());
        report(stage);
        return false;
    } catch (const std::exception& e) {
        // There is no exchange failure to pass on here, so the exception's text has to tell the
        // cause. The caller gets the exception itself as well.
        fail(stage, {}, e.what());
        throw;
    }
}

// Called from the catch blocks of `run`, so it must not throw: an exception here would replace the
// one being handled. If building the text fails, the kind falls back to Other with an empty text.
void ConnectSequence::fail(ConnectStage stage, const webservice::Failure& exchange,
                           const std::string& otherText) noexcept
try {
    Failure failure =
        connectFailureAt(stage, parameters_, manager_, exchange,
                         otherText.empty() ? "the connection attempt failed" : otherText);
    // A connect to an address of the wrong form says so first.
    if (const webservice::Url url(parameters_.url); !url.problem().empty())
        failure =
            Failure(Kind::InvalidAddress, invalidAddressText(url) + " (" + failure.text() + ")");
    // Applied last, to the finished text, so that the address put in front goes through it too.
    failure_ = Failure(failure.kind(), shownText(failure.text(), secretsOf(parameters_)));
} catch (...) {
    failure_ = Failure(Kind::Other, std::string()); // no memory for the text
}

// Does nothing for the Probe stage. An observer that throws cannot change the result of the
// connect.
void ConnectSequence::report(ConnectStage stage) noexcept
try {
    if (!observer_)
        return;
    if (stage == ConnectStage::DeviceList)
        observer_->listed(manager_.devices(), failure_);
    else if (stage == ConnectStage::Open)
        observer_->opened(failure_);
} catch (...) {
    // What the observer shows is not worth a failed connect.
}

} // namespace zel::mivex::client
