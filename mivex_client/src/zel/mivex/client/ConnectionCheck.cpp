/*
 * Runs the connection check: it opens a session through the same connect sequence that Mivex uses,
 * asks the service for the version of one product, closes the session and returns a report of the
 * steps. A Check holds the manager, the device and the step observer of a single run.
 * ConnectSequence drives the observer while it connects, and the version and close steps then go
 * into the same Walk. The overload with a Cancellation runs the exchanges under the caller's token
 * and lets a cancel replace the failure in the report.
 */
#include <zel/mivex/client/ConnectionCheck.h>

#include "zel/mivex/client/CancellationState.h"
#include "zel/mivex/client/ConnectSequence.h"
#include "zel/mivex/client/ConnectSteps.h"
#include "zel/mivex/client/FailureReport.h"
#include "zel/mivex/client/MivexDevice.h"
#include "zel/webservice/Url.h"
#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/ExchangeTrace.h"

#include "ProtocolTypes.h"
#include "ReplyStatus.h"

#include <chrono>

namespace zel::mivex::client {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = Failure::Kind;
using Outcome = CheckStep::Outcome;
using webservice::client::DeviceManager;
using webservice::client::ExchangeTrace;

/// The check: the connect sequence observed step by step, then the version
/// query and the close.
class Check
{
public:
    // The parameters, the product and the callback are held by reference, here or in the Walk, so
    // they must outlive the Check.
    Check(const ConnectionParameters& parameters, const std::string& product,
          const std::function<void(const CheckStep&)>& onStep,
          webservice::client::CancelHandle cancel = {})
        : p_(parameters), product_(product), steps_(parameters, onStep), cancel_(cancel)
    {
    }

    // Good for one run, since take() moves the report out of the walk.
    CheckReport run()
    {
        manager_ = std::make_unique<DeviceManager>(
            p_.url, webservice::client::HttpConnections::KeepAlive, systemSettingsOf(p_),
            p_.proxyHost, p_.proxyPort, p_.proxyUser, p_.proxyPassword);
        manager_->registerDeviceType(kMivexDeviceType, createMivexDevice);
        ConnectSequence sequence(p_, *manager_, &steps_);
        // A failed version() short-circuits close(), so the report ends at the step that failed. A
        // device left over from a failed sequence is closed without a step of its own.
        if (sequence.run(device_, webservice::client::KeepAlive::Off, {}, cancel_))
            version() && close();
        else if (device_)
            device_->close(cancel_);
        // The device goes before the manager it was opened through, and both are gone before the
        // report is handed out.
        device_.reset();
        manager_.reset();
        return steps_.walk().take();
    }

private:
    bool version()
    {
        const auto start = Clock::now();
        int major = 0, minor = 0, patch = 0, build = 0;
        std::string link, password, changes;
        const webservice::Outcome outcome = device_->getVersionInfo2(
            cancel_, product_, &major, &minor, &patch, &build, &link, &password, &changes);
        const int status = outcome.status();
        const long long ms = millisecondsBetween(start, Clock::now());
        // With product "abc" and the numbers 2, 1, 0 and 15 the step reads "abc": 2.1.0 Build 15,
        // the product in quotes.
        if (status == protocol::numberOf(protocol::Status::Success))
            return steps_.walk().passed("version",
                                        "\"" + product_ + "\": " + std::to_string(major) + "."
                                            + std::to_string(minor) + "." + std::to_string(patch)
                                            + " Build " + std::to_string(build),
                                        ms);
        // A service made a moment ago has no record of the product yet: it
        // answered, so the way to it works.
        if (status == protocol::numberOf(protocol::Status::NotFound))
            return steps_.walk().passed("version", "no version record for " + product_ + " yet",
                                        ms);
        // -1 means that the exchange itself broke, so the cause is in outcome.failure(). The
        // fallback keeps a failed step from carrying Kind::None, which would read as no failure.
        if (status == -1) {
            const Failure exchange = failureOf(outcome.failure());
            return steps_.walk().failed(
                "version",
                exchange.isFailure() ? exchange : Failure(Kind::Other, "the exchange failed"), ms);
        }
        return steps_.walk().failed(
            "version",
            {Kind::ServiceFault, "the service answered \"getVersionInfo2\" of \"" + product_
                                     + "\" with status " + std::to_string(status)
                                     + (status == protocol::numberOf(protocol::Status::AccessDenied)
                                            ? std::string(" (") + protocol::statusName(status) + ")"
                                            : std::string())},
            ms);
    }

    bool close()
    {
        const auto start = Clock::now();
        device_->close(cancel_);
        return steps_.walk().passed("close", "the session is closed",
                                    millisecondsBetween(start, Clock::now()));
    }

    const ConnectionParameters& p_;
    const std::string& product_;
    ConnectSteps steps_;
    const webservice::client::CancelHandle cancel_;
    std::unique_ptr<DeviceManager> manager_;
    // Declared after manager_, so that it is destroyed first when run() is left by an exception.
    boost::shared_ptr<MivexDevice> device_;
};

} // namespace

CheckReport ConnectionCheck::run(const ConnectionParameters& parameters, const std::string& product,
                                 const std::function<void(const CheckStep&)>& onStep)
{
    return Check(parameters, product, onStep).run();
}

CheckReport ConnectionCheck::run(const ConnectionParameters& parameters, const std::string& product,
                                 const std::function<void(const CheckStep&)>& onStep,
                                 Cancellation& cancellation)
{
    const Failure cancelled(Kind::Cancelled, "the check was cancelled");
    // Cancelled before the start: the report has no steps, and no manager is set up.
    if (cancellation.isCancelled())
        return CheckReport{{}, cancelled};
    // Every exchange of the check runs under the token.
    const std::function<void(const CheckStep&)> shown = [&](const CheckStep& step) {
        // After a cancel the caller hears of no further step, though Walk::add has already put it
        // into the report.
        if (onStep && !cancellation.isCancelled())
            onStep(step);
    };
    CheckReport report = Check(parameters, product, shown,
                               webservice::client::CancelHandle(cancellation.state_->token))
                             .run();
    // The cancel outranks whatever the walk noted, even a run that got through to its end; the
    // steps gathered so far stay in the report.
    if (cancellation.isCancelled())
        report.failure = cancelled;
    return report;
}

} // namespace zel::mivex::client
