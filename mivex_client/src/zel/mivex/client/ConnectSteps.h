#pragma once

#include <zel/mivex/client/CheckStep.h>
#include <zel/mivex/client/ConnectionCheck.h>
#include <zel/mivex/client/Failure.h>
#include <zel/mivex/client/Mivex.h>

#include "zel/mivex/client/ConnectSequence.h"
#include "zel/mivex/client/FailureReport.h"
#include "zel/webservice/Url.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zel::mivex::client {

/// Milliseconds from `from` to `to`, 0 when `to` came first.
inline long long millisecondsBetween(std::chrono::steady_clock::time_point from,
                                     std::chrono::steady_clock::time_point to)
{
    if (to < from)
        return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

/// One run of the check: its steps so far and where it stopped.
class Walk
{
public:
    using Outcome = CheckStep::Outcome;

    Walk(const ConnectionParameters& parameters,
         const std::function<void(const CheckStep&)>& onStep)
        : parameters_(parameters), onStep_(onStep)
    {
    }

    bool passed(const std::string& name, std::string found, long long ms,
                std::vector<std::string> details = {})
    {
        add(name, Outcome::Passed, std::move(found), ms, std::move(details));
        return true;
    }

    void skipped(const std::string& name, std::string why)
    {
        add(name, Outcome::Skipped, std::move(why), 0, {});
    }

    bool failed(const std::string& name, const Failure& failure, long long ms,
                std::vector<std::string> details = {})
    {
        const Failure shown(failure.kind(), shownText(failure.text(), secrets()));
        add(name, Outcome::Failed, shown.text(), ms, std::move(details));
        report_.failure = shown;
        return false;
    }

    CheckReport take() { return std::move(report_); }

private:
    std::vector<std::string> secrets() const { return secretsOf(parameters_); }

    void add(const std::string& name, Outcome outcome, std::string found, long long ms,
             std::vector<std::string> details)
    {
        CheckStep step;
        step.name = name;
        step.outcome = outcome;
        step.found = shownText(std::move(found), secrets());
        for (std::string& line : details)
            step.details.push_back(shownText(std::move(line), secrets()));
        step.milliseconds = ms;
        report_.steps.push_back(step);
        if (onStep_)
            onStep_(report_.steps.back());
    }

    const ConnectionParameters& parameters_;
    const std::function<void(const CheckStep&)>& onStep_;
    CheckReport report_;
};

/// Turns each stage of the connect sequence into the steps people see: the
/// address, name resolution, the TCP connection, the proxy's tunnel, the
/// TLS handshake, the HTTP exchange of the probe, the devices, the device
/// and the session. The connection check and a connect that shows its way
/// both observe the sequence through it.
class ConnectSteps : public ConnectObserver
{
public:
    ConnectSteps(const ConnectionParameters& parameters,
                 const std::function<void(const CheckStep&)>& onStep);

    /// The steps so far, for those that follow the session.
    Walk& walk() { return walk_; }

    void probed(const webservice::client::ExchangeTrace& t, const Failure& failure) override;
    void listed(const std::vector<webservice::Descriptor>& devices,
                const Failure& failure) override;
    void opened(const Failure& failure) override;

private:
    using Clock = std::chrono::steady_clock;

    bool viaProxy() const;
    bool https() const { return url_.isHttps(); }
    long long sinceMark();
    bool address(const Failure& failure);
    bool network(const webservice::client::ExchangeTrace& t, const Failure& failure);
    bool exchange(const webservice::client::ExchangeTrace& t, const Failure& failure,
                  Clock::time_point end);

    const ConnectionParameters& p_;
    const webservice::Url url_;
    Walk walk_;
    Clock::time_point mark_ = Clock::now();
};

} // namespace zel::mivex::client
