#pragma once

#include "AccessPolicy.h"
#include "CatalogStore.h"
#include "ContentStore.h"
#include "DirectoryStore.h"
#include "ModelStore.h"
#include "PasswordHasher.h"
#include "SessionTable.h"
#include "SourcePenalties.h"
#include "Types.h"
#include "UserStore.h"
#include "VersionStore.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zel::mivexd {

class Database;

/// The repository operations as the service offers them: each one checks the
/// session named by its token and the rights of its account, then does its
/// work on the stored data and answers with a status. Outputs are written
/// only on success.
class Repository
{
public:
    /// Bytes of a model that its preview shows.
    static constexpr std::size_t kPreviewBytes = 4096;

    /// Without `penalties`, a wrong own password in setUserPassword costs
    /// nothing.
    Repository(Database& db, SessionTable& sessions, const PasswordHasher& hasher,
               SourcePenalties* penalties = nullptr);

    Status getVersionInfo(Token token, const std::string& id, VersionRecord& record);
    Status setVersionInfo(Token token, const std::string& id, const VersionRecord& record);

    Status getContent(Token token, const std::string& identifier, Bytes& content);
    Status setContent(Token token, const std::string& identifier, const std::string& content);

    Status getPreview(Token token, const std::string& identifier, Preview& preview);
    Status getModel(Token token, const std::string& identifier, Model& model);
    Status addModel(Token token, const std::string& identifier, const Bytes& data,
                    const Path& directory);
    Status modifyModel(Token token, const std::string& identifier, const Bytes& data);
    Status moveModel(Token token, const std::string& identifier, const Path& newDirectory);
    Status removeModel(Token token, const std::string& identifier);
    Status getRevisionsOwnersSizes(Token token, std::vector<ObjectSummary>& objects);

    Status getUserList(Token token, std::vector<std::string>& userIds);
    Status getUser(Token token, const std::string& userId, UserProfile& profile);
    Status addUser(Token token, const std::string& userId, const std::string& password,
                   const UserProfile& profile);
    Status modifyUser(Token token, const std::string& userId, const UserProfile& profile);
    /// Needs the caller's own password; another account's needs the
    /// administrator role as well. The check of the own password counts
    /// as a login of the caller's account from `address`.
    Status setUserPassword(Token token, const std::string& userId, const std::string& ownPassword,
                           const std::string& newPassword, const std::string& address = {});
    Status removeUser(Token token, const std::string& userId);

    Status addDirectory(Token token, const Path& parent, const DirectoryTexts& texts);
    Status removeDirectory(Token token, const Path& path);
    Status moveDirectory(Token token, const Path& path, const Path& newParent);
    Status modifyDirectory(Token token, const Path& path, const DirectoryTexts& texts);

    Status setTranslation(Token token, const std::string& key, const std::string& language,
                          const std::string& text);
    Status setDocumentationSource(Token token, const std::string& index, const std::string& name,
                                  const std::string& flags);
    Status setPelkoItem(Token token, const std::string& id, const std::string& partnumber);
    Status setPelkoDocu(Token token, const std::string& id, const std::string& sourceIndex,
                        const std::string& linkLanguage, const std::string& link);

    /// For the request log: the name of the account whose session `token`
    /// is, "anonymous" for an anonymous session; none when no such session
    /// lives or its account has gone. The session's time-out starts over.
    std::optional<std::string> accountNameOf(Token token);
    /// Whether a session with this token lives; its time-out does not start over.
    bool hasSession(Token token) { return sessions_.contains(token); }

private:
    /// Checks the session and the right, then runs `work` with the caller;
    /// a failure of the storage becomes DatabaseError.
    template <class Work>
    Status run(Token token, Action action, Work&& work);

    /// Whether removing the account or giving it `newRole` would leave no
    /// administrator; inside the transaction of that change.
    bool wouldRemoveLastAdministrator(const std::string& userId, std::optional<int> newRole);

    Database& db_;
    SessionTable& sessions_;
    const PasswordHasher& hasher_;
    SourcePenalties* penalties_;
    VersionStore versions_;
    ContentStore contents_;
    DirectoryStore directories_;
    ModelStore models_;
    UserStore users_;
    CatalogStore catalog_;
};

} // namespace zel::mivexd
