#pragma once

#include "ProtocolRecords.h"
#include "ReplyStatus.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::mivexd {

class BlobReader;

using Bytes = std::vector<unsigned char>;

/// A directory named by the names of its ancestors and itself; the empty path
/// is the root.
using Path = std::vector<std::string>;

/// Session token handed out by the device manager.
using Token = std::int32_t;

/// Names an account for as long as it exists, and never another one after
/// it: an account removed and added again under its name gets a new id.
using AccountId = std::int64_t;

/// Status of a repository reply, numbered as on the wire.
using Status = protocol::Status;

using VersionRecord = protocol::VersionRecord;

/// A model as read: a large one's bytes stay in the database, to be read
/// piece by piece from `stored` while they are sent, and `data` is empty.
struct Model
{
    Bytes data;
    int revision = 0;
    std::string owner;
    std::shared_ptr<BlobReader> stored;
};

struct Preview
{
    Bytes data;
    int revision = 0;
    unsigned int size = 0;
    std::string owner;
};

/// One line of the revision list.
struct ObjectSummary
{
    std::string identifier;
    int revision = 0;
    std::string owner;
    unsigned int size = 0;
};

/// The personal fields of an account.
struct UserProfile
{
    int role = 0;
    std::string first;
    std::string last;
    std::string email;
    std::string homepage;
    std::string country;
    std::string zip;
    std::string city;
    std::string address;
    std::string phone;
    std::string cellphone;

    bool operator==(const UserProfile& other) const;
};

/// The texts of a directory. The English text is also the directory's name
/// in paths.
struct DirectoryTexts
{
    std::string en;
    std::string de;
    std::string fr;
    std::string es;

    bool operator==(const DirectoryTexts& other) const;
};

} // namespace zel::mivexd
