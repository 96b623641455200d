#pragma once

#include "zel/webservice/client/DeviceManager.h"
#include "zel/webservice/client/SoapCache.h"
#include "zel/webservice/client/SoapLease.h"

#include <zel/testing/FakeService.h>
#include <zel/testing/Soap.h>
#include <zel/testing/SoapRequest.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct soap;

namespace zel::test {

/// A fake service and a connection to it: tests lease a context from the
/// connection's pool and run generated calls against the service.
class ExchangeFixture : public ::testing::Test
{
protected:
    ExchangeFixture();
    /// Every request the library wrote must validate against the schemas
    /// generated from the service definition.
    void TearDown() override;

    /// Answers every request with this reply.
    void answer(testing::Reply reply);
    /// Answers every request with a SOAP 1.1 envelope around `bodyXml`.
    void answerBody(const std::string& bodyXml);

    /// Runs `call` on a leased context (no throwing release) and returns the
    /// toolkit status; the lease's context is available as `lastFault`.
    template <typename Call>
    int exchange(Call call)
    {
        webservice::client::SoapLease lease(*manager_->cache(),
                                            webservice::client::OnFailure::Report);
        int status = call(lease.soap(), lease.endpoint());
        lastFault_ = webservice::client::completeAndDescribeFault(lease.soap());
        lease.release();
        return status;
    }

    const std::string& lastFault() const { return lastFault_; }
    testing::SoapMessage lastRequest() const;
    webservice::client::SoapCache& cache() { return *manager_->cache(); }

    testing::FakeService service_;
    std::unique_ptr<webservice::client::DeviceManager> manager_;

private:
    std::string lastFault_;
};

/// `<m:name xmlns:m="urn:tolvar">inner</m:name>` inside a SOAP 1.1 envelope.
std::string tolvarReply(const std::string& name, const std::string& inner);
std::string zdevReply(const std::string& name, const std::string& inner);

/// An HTTP reply with this status line and body.
testing::Reply httpReply(int status, std::string reason, std::string body = {});

} // namespace zel::test
