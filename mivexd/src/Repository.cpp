/*
 * Passes each operation that returns a Status through one gate: run() resolves the token to a
 * session, looks the session's account up afresh, checks the right for the action, and only then
 * calls a lambda that works on one of the stores. The stores are all built on the same Database,
 * so db_.write can hold a check and a change made through users_ together in one transaction. A
 * lambda fills the caller's output after its lookup has succeeded, and a standard exception from
 * anywhere in the chain ends as DatabaseError. Password changes and removals also reach into the
 * shared SessionTable, but only once the stored change has succeeded.
 */
#include "Repository.h"

#include "Database.h"
#include "RequestLog.h"

#include <exception>

namespace zel::mivexd {

namespace {

/// An identifier, name or key that cannot name anything.
bool unusable(const std::string& name)
{
    // Only the length counts: a name of a single space is not refused here.
    return name.empty();
}

} // namespace

// Keeps references to the database, session table and hasher, and a plain pointer to the
// penalties; it owns none of them, so all must outlive the repository.
Repository::Repository(Database& db, SessionTable& sessions, const PasswordHasher& hasher,
                       SourcePenalties* penalties)
    : db_(db),
      sessions_(sessions),
      hasher_(hasher),
      penalties_(penalties),
      versions_(db),
      contents_(db),
      directories_(db),
      models_(db),
      users_(db),
      catalog_(db)
{
}

// Calls the work before it returns, which is why the lambdas may capture their method's parameters
// by reference. The work's Status is handed on unchanged.
template <class Work>
Status Repository::run(Token token, Action action, Work&& work)
{
    try {
        // The touch comes before the check of rights, so a request that is then refused for lack
        // of a right still restarts the session's time-out.
        auto session = sessions_.touch(token);
        if (!session)
            return Status::AccessDenied;
        Caller caller;
        caller.token = token;
        // A session without an account skips this block and leaves caller.user empty; what it may
        // do is then up to permits alone.
        if (session->account) {
            // The account is looked up on every request, so that a changed
            // role takes effect on its open sessions at once. A removed
            // account has no rights left; its sessions are ended as well.
            auto account = users_.account(*session->account);
            if (!account) {
                sessions_.close(token);
                return Status::AccessDenied;
            }
            caller.user = account->userId;
            caller.role = account->role;
            caller.account = account->id;
        }
        // addModel, modifyModel and setUserPassword dereference caller.user without testing it.
        // They rely on this check refusing Write and OwnAccount to a caller without an account; a
        // change to the policy must keep that.
        if (!permits(caller, action))
            return Status::AccessDenied;
        return work(caller);
    } catch (const std::exception& e) {
        // The text of the exception goes to the log only; the client learns no more than
        // DatabaseError.
        logLine(std::string("mivexd: storage failed: ") + e.what());
        return Status::DatabaseError;
    }
}

// Does not go through run(), because no right is needed and the answer is a name rather than a
// Status. A storage failure looks the same to the caller as a missing session. When the account
// has gone, the session is not closed here; the next operation through run() does that.
std::optional<std::string> Repository::accountNameOf(Token token)
{
    try {
        auto session = sessions_.touch(token);
        if (!session)
            return std::nullopt;
        if (!session->account)
            return std::string("anonymous");
        // By the id: an account removed and made again under the same name
        // is another account, and its name is looked up as it is now.
        auto account = users_.account(*session->account);
        if (!account)
            return std::nullopt;
        return account->userId;
    } catch (const std::exception& e) {
        logLine(std::string("mivexd: storage failed: ") + e.what());
        return std::nullopt;
    }
}

Status Repository::getVersionInfo(Token token, const std::string& id, VersionRecord& record)
{
    return run(token, Action::Read, [&](const Caller&) {
        auto found = versions_.get(id);
        if (!found)
            return Status::NotFound;
        record = *found;
        return Status::Success;
    });
}

Status Repository::setVersionInfo(Token token, const std::string& id, const VersionRecord& record)
{
    return run(token, Action::Write, [&](const Caller&) {
        versions_.put(id, record);
        return Status::Success;
    });
}

Status Repository::getContent(Token token, const std::string& identifier, Bytes& content)
{
    return run(token, Action::Read, [&](const Caller&) {
        auto found = contents_.get(identifier);
        if (!found)
            return Status::NotFound;
        // The output is assigned after the lookup, so on NotFound the caller's content keeps what
        // it held.
        content = std::move(*found);
        return Status::Success;
    });
}

Status Repository::setContent(Token token, const std::string& identifier,
                              const std::string& content)
{
    return run(token, Action::Write, [&](const Caller&) {
        // Checked inside the lambda, so a caller without the right gets AccessDenied even when the
        // identifier is empty as well.
        if (unusable(identifier))
            return Status::DataError;
        contents_.put(identifier, content);
        return Status::Success;
    });
}

Status Repository::getPreview(Token token, const std::string& identifier, Preview& preview)
{
    return run(token, Action::Read, [&](const Caller&) {
        // The size limit is given to the store, so this method never handles the whole model
        // itself.
        auto found = models_.preview(identifier, kPreviewBytes);
        if (!found)
            return Status::NotFound;
        preview = std::move(*found);
        return Status::Success;
    });
}

Status Repository::getModel(Token token, const std::string& identifier, Model& model)
{
    return run(token, Action::Read, [&](const Caller&) {
        auto found = models_.get(identifier);
        if (!found)
            return Status::NotFound;
        model = std::move(*found);
        return Status::Success;
    });
}

Status Repository::addModel(Token token, const std::string& identifier, const Bytes& data,
                            const Path& directory)
{
    return run(token, Action::Write, [&](const Caller& caller) {
        if (unusable(identifier))
            return Status::DataError;
        // The store's own status is the answer. The user id comes from the session's account, not
        // from the request, so a client cannot name somebody else.
        return models_.add(identifier, data, directory, *caller.user);
    });
}

Status Repository::modifyModel(Token token, const std::string& identifier, const Bytes& data)
{
    return run(token, Action::Write, [&](const Caller& caller) {
        return models_.modify(identifier, data, *caller.user);
    });
}

Status Repository::moveModel(Token token, const std::string& identifier, const Path& newDirectory)
{
    return run(token, Action::Write,
               [&](const Caller&) { return models_.move(identifier, newDirectory); });
}

Status Repository::removeModel(Token token, const std::string& identifier)
{
    return run(token, Action::Write, [&](const Caller&) { return models_.remove(identifier); });
}

Status Repository::getRevisionsOwnersSizes(Token token, std::vector<ObjectSummary>& objects)
{
    return run(token, Action::Read, [&](const Caller&) {
        objects = models_.summaries();
        return Status::Success;
    });
}

Status Repository::getUserList(Token token, std::vector<std::string>& userIds)
{
    // The user list and profiles are asked for under ReadUsers, a right apart from the Read that
    // covers models and content.
    return run(token, Action::ReadUsers, [&](const Caller&) {
        userIds = users_.list();
        return Status::Success;
    });
}

Status Repository::getUser(Token token, const std::string& userId, UserProfile& profile)
{
    return run(token, Action::ReadUsers, [&](const Caller&) {
        auto found = users_.profile(userId);
        if (!found)
            return Status::NotFound;
        profile = std::move(*found);
        return Status::Success;
    });
}

Status Repository::addUser(Token token, const std::string& userId, const std::string& password,
                           const UserProfile& profile)
{
    return run(token, Action::ManageUsers, [&](const Caller&) {
        // Tested before hashing, so unusable input does not cost a password hash. The store is
        // given the hash, never the password itself.
        if (unusable(userId) || password.empty() || !isKnownRole(profile.role))
            return Status::DataError;
        return users_.add(userId, hasher_.hash(password), profile);
    });
}

Status Repository::modifyUser(Token token, const std::string& userId, const UserProfile& profile)
{
    return run(token, Action::ManageUsers, [&](const Caller&) {
        if (!isKnownRole(profile.role))
            return Status::DataError;
        // The count of administrators and the change must share one transaction. With two
        // administrators, two requests that each demote one of them could otherwise both count 2,
        // both go ahead, and leave none.
        return db_.write([&] {
            if (wouldRemoveLastAdministrator(userId, profile.role))
                return Status::DataError;
            return users_.modify(userId, profile);
        });
    });
}

Status Repository::setUserPassword(Token token, const std::string& userId,
                                   const std::string& ownPassword, const std::string& newPassword,
                                   const std::string& address)
{
    return run(token, Action::OwnAccount, [&](const Caller& caller) {
        // OwnAccount is enough for the caller's own password; a different userId needs ManageUsers
        // too. This comes before the password check, so a caller without that right uses up no
        // login attempt.
        if (*caller.user != userId && !permits(caller, Action::ManageUsers))
            return Status::AccessDenied;
        // The own password is guessed no faster here than at a login.
        auto attempt = penalties_ ? penalties_->beginLogin(*caller.user, address)
                                  : std::optional<SourcePenalties::Attempt>();
        // An empty attempt means that the penalties turned this try down. The answer is the same
        // as for a wrong password, so the two cannot be told apart by the status.
        if (penalties_ && !attempt)
            return Status::AccessDenied;
        // Read again because the Caller carries no password hash; the account may also have gone
        // since run() looked it up.
        auto own = users_.account(*caller.user);
        if (!own || !hasher_.verify(ownPassword, own->password))
            return Status::AccessDenied;
        // Reported as soon as the own password has proved right, so that an empty new password or
        // an unknown target further down does not leave the attempt without its success.
        if (attempt)
            attempt->succeeded();
        if (newPassword.empty())
            return Status::DataError;
        // Looked up for its id, by which sessions are ended. NotFound can only be seen by a caller
        // who has already proved the own password. When the target is another account, the token
        // spared below is not one of its sessions, so all of them end.
        auto target = users_.account(userId);
        if (!target)
            return Status::NotFound;
        Status status = users_.setPassword(userId, hasher_.hash(newPassword));
        // Whoever knew the old password must not keep writing with it; the
        // session that set the new one knows it.
        if (status == Status::Success)
            sessions_.endSessionsOf(target->id, caller.token);
        return status;
    });
}

Status Repository::removeUser(Token token, const std::string& userId)
{
    return run(token, Action::ManageUsers, [&](const Caller&) {
        // Carries the id out of the transaction: once the account is removed, its name no longer
        // leads to it.
        std::optional<AccountId> removed;
        Status status = db_.write([&] {
            if (wouldRemoveLastAdministrator(userId, std::nullopt))
                return Status::DataError;
            auto account = users_.account(userId);
            if (account)
                removed = account->id;
            return users_.remove(userId);
        });
        // Sessions end only after the write has returned with success; if it throws or is refused,
        // they stay open. No token is spared, so administrators who remove themselves lose the
        // session they are using.
        if (status == Status::Success && removed)
            sessions_.endSessionsOf(*removed);
        return status;
    });
}

bool Repository::wouldRemoveLastAdministrator(const std::string& userId, std::optional<int> newRole)
{
    constexpr int administrator = static_cast<int>(Role::Administrator);
    // An empty newRole stands for removal and never equals a number, so it goes on to the count.
    // Keeping or granting the administrator role cannot lower the count, and needs no lookup.
    if (newRole == administrator)
        return false;
    auto account = users_.account(userId);
    // With two administrators the count is 2 and the change may go ahead; with one it is refused.
    // An unknown user gives false, which leaves the answer to the change itself.
    return account && account->role == administrator && users_.countWithRole(administrator) <= 1;
}

Status Repository::addDirectory(Token token, const Path& parent, const DirectoryTexts& texts)
{
    return run(token, Action::Write, [&](const Caller&) {
        // Of the texts, only en is required here; modifyDirectory holds to the same rule.
        if (unusable(texts.en))
            return Status::DataError;
        return directories_.add(parent, texts);
    });
}

Status Repository::removeDirectory(Token token, const Path& path)
{
    return run(token, Action::Write, [&](const Caller&) { return directories_.remove(path); });
}

Status Repository::moveDirectory(Token token, const Path& path, const Path& newParent)
{
    return run(token, Action::Write,
               [&](const Caller&) { return directories_.move(path, newParent); });
}

Status Repository::modifyDirectory(Token token, const Path& path, const DirectoryTexts& texts)
{
    return run(token, Action::Write, [&](const Caller&) {
        if (unusable(texts.en))
            return Status::DataError;
        return directories_.modify(path, texts);
    });
}

Status Repository::setTranslation(Token token, const std::string& key, const std::string& language,
                                  const std::string& text)
{
    return run(token, Action::Write, [&](const Caller&) {
        if (unusable(key) || unusable(language))
            return Status::DataError;
        // The catalog call gives no status, so past the checks a failure can only show as an
        // exception, which run() turns into DatabaseError. An empty text is passed on.
        catalog_.setTranslation(key, language, text);
        return Status::Success;
    });
}

Status Repository::setDocumentationSource(Token token, const std::string& index,
                                          const std::string& name, const std::string& flags)
{
    return run(token, Action::Write, [&](const Caller&) {
        if (unusable(index))
            return Status::DataError;
        catalog_.setDocumentationSource(index, name, flags);
        return Status::Success;
    });
}

Status Repository::setPelkoItem(Token token, const std::string& id, const std::string& partnumber)
{
    return run(token, Action::Write, [&](const Caller&) {
        if (unusable(id))
            return Status::DataError;
        catalog_.setPelkoItem(id, partnumber);
        return Status::Success;
    });
}

Status Repository::setPelkoDocu(Token token, const std::string& id, const std::string& sourceIndex,
                                const std::string& linkLanguage, const std::string& link)
{
    return run(token, Action::Write, [&](const Caller&) {
        // Unlike the other catalog setters, this one returns the store's own status and leaves
        // judging the ids to it.
        return catalog_.setPelkoDocu(id, sourceIndex, linkLanguage, link);
    });
}

} // namespace zel::mivexd
