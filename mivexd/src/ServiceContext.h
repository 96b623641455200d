#pragma once

#include "RequestLog.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zel::mivexd {

class BlobReader;
class Database;
class DeviceManager;
class DownloadDirectory;
class Repository;
class SessionTable;
class SourcePenalties;

/// What the request handlers work on, shared by all connections.
struct Services
{
    DeviceManager& devices;
    Repository& repository;
    SourcePenalties& penalties;
    const DownloadDirectory* downloads; ///< none: GET finds nothing
    std::uint64_t minDownloadRate = 0;  ///< bytes per second over each I/O time-out
    int idleTimeoutSeconds = 120;       ///< as the Keep-Alive header tells clients
    /// The service address in the served WSDL; empty: the one each request came to.
    std::string publicUrl;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    Database* database = nullptr;     ///< asked by GET /ready
    SessionTable* sessions = nullptr; ///< counted by GET /metrics
};

/// What one request is served with: reached by the SOAP operations from
/// their gSOAP context's `user` pointer, and by the other routes directly.
struct ConnectionState
{
    const Services& services;
    RequestRecord request;
    std::string peer; ///< the client's address
    /// A stored blob whose base64 text the reply carries: written from the
    /// database while the reply is sent, where the operation deferred it.
    std::shared_ptr<BlobReader> streamedBlob = {};
};

} // namespace zel::mivexd
