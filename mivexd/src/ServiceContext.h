#pragma once

#include "RequestLog.h"

namespace zel::mivexd {

class DeviceManager;
class DownloadDirectory;
class Repository;
class SessionTable;

/// What the request handlers work on, shared by all connections.
struct Services
{
    DeviceManager& devices;
    Repository& repository;
    const DownloadDirectory* downloads; ///< none: GET finds nothing
    /// Names the account behind a change in the request log; none: unnamed.
    SessionTable* sessions = nullptr;
};

/// The state of one connection, reached from its gSOAP context's `user`
/// pointer by the request handlers.
struct ConnectionState
{
    const Services& services;
    RequestRecord request;
};

} // namespace zel::mivexd
