// mivexd as a real process, reached through the client library.

#include <zel/mivex/client/Mivex.h>
#include <zel/testing/EnvVarGuard.h>
#include <zel/testing/Mivexd.h>
#include <zel/testing/RecordingRelay.h>
#include <zel/testing/TestCertificates.h>
#include <zel/testing/WireSchemas.h>

#include "ReplyStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace zel::mivexd::test {
namespace {

using zel::core::memory::ByteArray;
using zel::mivex::client::ConnectionParameters;
using zel::mivex::client::Mivex;
using zel::testing::makeDemoDatabase;
using zel::testing::MivexdServer;
using zel::testing::ProcessResult;
using zel::testing::RecordingRelay;
using zel::testing::runMivexd;

using protocol::numberOf;
using protocol::Status;

// The façade's int results: -1, or the service's status.
constexpr int kFailed = -1;
// These are compile-time constants taken from the protocol's own enumeration, so the tests follow
// its numbers and do not repeat them.
constexpr int kSuccess = numberOf(Status::Success);
constexpr int kNotFound = numberOf(Status::NotFound);
constexpr int kTargetNotFound = numberOf(Status::TargetNotFound);
constexpr int kAlreadyExists = numberOf(Status::AlreadyExists);
constexpr int kAccessDenied = numberOf(Status::AccessDenied);
constexpr int kDataError = numberOf(Status::DataError);

// Returns null when the connection or login is refused, so tests can check a refusal with
// EXPECT_FALSE. Leaving out user and password opens an anonymous session. The caller owns the
// client, and resetting the pointer destroys it.
std::unique_ptr<Mivex> connect(const std::string& url, const std::string& user = {},
                               const std::string& password = {})
{
    auto client = std::make_unique<Mivex>();
    ConnectionParameters parameters;
    parameters.url = url;
    parameters.user = user;
    parameters.password = password;
    if (!client->connect(parameters))
        return nullptr;
    return client;
}

// Gives each test a fresh demo database in its own temporary directory, so changes made by one
// test do not reach another. Tests start their own server on it and connect through endpoint,
// whose recordings are checked after the test body.
class EndToEnd : public ::testing::Test
{
protected:
    /// The service as the clients of a test reach it: through a relay that
    /// records every exchange, so that every reply can be checked.
    std::string endpoint(const MivexdServer& server)
    {
        // The lookup inserts an empty pointer the first time a port is seen, so each server port
        // gets one relay and later calls return the same address. The map is changed without a
        // lock, so call this from one thread only.
        auto& relay = relays_[server.port()];
        if (!relay)
            relay = std::make_unique<RecordingRelay>(static_cast<std::uint16_t>(server.port()));
        return relay->url();
    }

    /// Every SOAP reply the service wrote must validate against the schemas
    /// generated from the service definition.
    void TearDown() override
    {
        // Servers and clients local to the test body are gone by now, but the relays are members
        // and still hold their exchanges. Traffic that did not go through endpoint, as in the TLS
        // test, is not checked here.
        for (const auto& [port, relay] : relays_)
            for (const auto& exchange : relay->exchanges())
                EXPECT_TRUE(zel::testing::isValidWireReply(exchange.response))
                    << "the reply to\n"
                    << exchange.request.body.substr(0, 1000);
    }

    // Must be declared before database, which is created inside it by its initialiser.
    zel::testing::TempDir dir{"mivexd-e2e"};
    std::string database = makeDemoDatabase(dir);

private:
    std::map<int, std::unique_ptr<RecordingRelay>> relays_;
};

TEST_F(EndToEnd, VersionRecordOfTheDemoData)
{
    MivexdServer server(database);
    EXPECT_EQ(server.listeningLine(), "mivexd listening on " + server.url());
    auto client = connect(endpoint(server));
    ASSERT_TRUE(client);

    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    // The literal 0 here is the same result that other tests call kSuccess.
    ASSERT_EQ(client->getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                      &changes),
              0);
    EXPECT_EQ(std::vector<int>({major, minor, patch, build}),
              std::vector<int>({1, 1, 0, 20100301}));
    EXPECT_EQ(link, "http://127.0.0.1:8080/downloads/Tessamix-1.1.0.zip");
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(client->getVersionInfo2("NoSuchProduct", &major, &minor, &patch, &build, &link,
                                      &password, &changes),
              kNotFound);
    client->disconnect();
    // The service has to exit with status 0 on an interrupt as well; the restart test covers
    // SIGTERM. The log is searched only after the process has ended.
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_NE(server.log().find("tolvar:getVersionInfo2 MIVEX-SUCCESS"), std::string::npos)
        << server.log();
}

// One administrator session walks through the operations in sequence. The order matters: later
// steps use directories, models and accounts that earlier ones made, renamed, moved or removed, so
// a step inserted in between can change the statuses expected further down.
TEST_F(EndToEnd, EveryOperationWithItsStatuses)
{
    MivexdServer server(database);
    auto admin = connect(endpoint(server), "admin", "admin-pw");
    ASSERT_TRUE(admin);
    Mivex& m = *admin;

    // Versions.
    EXPECT_EQ(m.setVersionInfo2("Tool", 2, 1, 0, 415, "http://x/tool.zip", "zip-pw", "better"),
              kSuccess);
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes;
    EXPECT_EQ(m.getVersionInfo2("Tool", &major, &minor, &patch, &build, &link, &password, &changes),
              kSuccess);
    EXPECT_EQ(build, 415);
    EXPECT_EQ(password, "zip-pw");
    EXPECT_EQ(changes, "better");

    // Contents.
    EXPECT_EQ(m.setContent("note", "caf\xE9 & <tags>"), kSuccess);
    // The content holds a lone byte E9, which is not valid UTF-8, and characters that XML
    // reserves. Getting the same bytes back shows that the content travels as raw data and not as
    // text.
    ByteArray bytes;
    EXPECT_EQ(m.getContent("note", &bytes), kSuccess);
    EXPECT_EQ(bytes.toStdString(), "caf\xE9 & <tags>");
    EXPECT_EQ(m.getContent("no-note", &bytes), kNotFound);
    EXPECT_EQ(m.setContent("", "x"), kDataError);

    // Directories.
    EXPECT_EQ(m.addDirectory({}, "Work", "Arbeit", "Travail", "Trabajo"), kSuccess);
    // A path is a list of names from the root, and an empty list is the root itself. This makes
    // Done inside Work.
    EXPECT_EQ(m.addDirectory({"Work"}, "Done", "Fertig", "Fini", "Hecho"), kSuccess);
    EXPECT_EQ(m.addDirectory({"Work"}, "Done", "", "", ""), kAlreadyExists);
    // A missing parent or destination gives kTargetNotFound, while a missing object of the
    // operation itself gives kNotFound, as in the move of Nowhere below.
    EXPECT_EQ(m.addDirectory({"Nowhere"}, "X", "", "", ""), kTargetNotFound);
    EXPECT_EQ(m.addDirectory({}, "", "de", "", ""), kDataError);
    EXPECT_EQ(m.modifyDirectory({"Work", "Done"}, "Finished", "Erledigt", "Termine", "Terminado"),
              kSuccess);
    // The rename above took effect, so the old path no longer names anything.
    EXPECT_EQ(m.modifyDirectory({"Work", "Done"}, "X", "", "", ""), kNotFound);
    // Archive comes with the demo data. From here on the directory is found as Archive, Finished,
    // and Work is empty.
    EXPECT_EQ(m.moveDirectory({"Work", "Finished"}, {"Archive"}), kSuccess);
    EXPECT_EQ(m.moveDirectory({"Work"}, {"Nowhere"}), kTargetNotFound);
    EXPECT_EQ(m.moveDirectory({"Nowhere"}, {}), kNotFound);

    // Models.
    std::string modelText(10000, 'm');
    ByteArray model(modelText);
    EXPECT_EQ(m.addModel("w1", model, {"Work"}, true), kSuccess);
    EXPECT_EQ(m.addModel("w1", model, {"Work"}, true), kAlreadyExists);
    EXPECT_EQ(m.addModel("w2", model, {"Nowhere"}, false), kTargetNotFound);
    // Adding the model made revision 1 and this change makes revision 2. The failed calls around
    // it do not count, which is what the check of rev below relies on.
    EXPECT_EQ(m.modifyModel("w1", ByteArray(std::string("short")), true), kSuccess);
    EXPECT_EQ(m.modifyModel("nope", model, true), kNotFound);
    std::string owner;
    int rev = 0;
    EXPECT_EQ(m.getModel("w1", &bytes, &owner, &rev), kSuccess);
    EXPECT_EQ(bytes.toStdString(), "short");
    EXPECT_EQ(owner, "admin");
    EXPECT_EQ(rev, 2);
    EXPECT_EQ(m.getModel("nope", &bytes, &owner, &rev), kNotFound);
    EXPECT_EQ(m.modifyModel("w1", model, true), kSuccess);
    unsigned int size = 0;
    EXPECT_EQ(m.getPreview("w1", &bytes, &rev, &size, &owner), kSuccess);
    // The preview is limited to 4096 bytes, while size still reports the full 10000. The revision
    // is 3 because the long text was stored again just before.
    EXPECT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(size, 10000u);
    EXPECT_EQ(rev, 3);
    EXPECT_EQ(m.getPreview("nope", &bytes, &rev, &size, &owner), kNotFound);
    EXPECT_EQ(m.moveModel("w1", {"Archive", "Finished"}), kSuccess);
    EXPECT_EQ(m.moveModel("w1", {"Nowhere"}), kTargetNotFound);
    EXPECT_EQ(m.moveModel("nope", {}), kNotFound);
    // Only an empty directory can be removed. The same call succeeds further down, once the model
    // is gone.
    EXPECT_EQ(m.removeDirectory({"Archive", "Finished"}), kDataError) << "it holds a model";

    std::vector<std::string> ids, owners;
    std::vector<int> revs;
    std::vector<unsigned int> sizes;
    EXPECT_EQ(m.getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes), kSuccess);
    // The list is sorted, and w1 comes after the three demo models, so back() reads its entry in
    // the parallel vectors below.
    EXPECT_EQ(
        ids, (std::vector<std::string>{"arch-bridge", "lattice-tower", "suspension-bridge", "w1"}));
    EXPECT_EQ(revs.back(), 3);
    EXPECT_EQ(owners.back(), "admin");
    EXPECT_EQ(sizes.back(), 10000u);

    EXPECT_EQ(m.removeModel("w1"), kSuccess);
    EXPECT_EQ(m.removeModel("w1"), kNotFound);
    EXPECT_EQ(m.removeDirectory({"Archive", "Finished"}), kSuccess);
    EXPECT_EQ(m.removeDirectory({"Archive", "Finished"}), kNotFound);

    // Users.
    EXPECT_EQ(m.addUser("carl", "carl-pw", 2, "Carl", "Meier", "c@example.org", "", "CH", "8000",
                        "Zurich", "", "", ""),
              kSuccess);
    // The second attempt has other values but the same name, and the name alone decides. The
    // checks of the list and the login below depend on the first account being kept.
    EXPECT_EQ(m.addUser("carl", "x", 2, "", "", "", "", "", "", "", "", "", ""), kAlreadyExists);
    EXPECT_EQ(m.addUser("dora", "x", 7, "", "", "", "", "", "", "", "", "", ""), kDataError)
        << "no such role";
    std::vector<std::string> users;
    EXPECT_EQ(m.getUserList(&users), kSuccess);
    EXPECT_EQ(users, (std::vector<std::string>{"admin", "anna", "ben", "carl"}));
    EXPECT_EQ(m.modifyUser("carl", 1, "Carl", "Meier", "c@example.org", "", "CH", "8001", "Zurich",
                           "Gasse 2", "1", "2"),
              kSuccess);
    EXPECT_EQ(m.modifyUser("nobody", 1, "", "", "", "", "", "", "", "", "", ""), kNotFound);
    int role = 0;
    std::string first, last, email, homepage, country, zip, city, address, phone, cellphone;
    EXPECT_EQ(m.getUser("carl", &role, &first, &last, &email, &homepage, &country, &zip, &city,
                        &address, &phone, &cellphone),
              kSuccess);
    // The role was 2 when the account was added, so 1 shows that the change was stored.
    EXPECT_EQ(role, 1);
    EXPECT_EQ(zip, "8001");
    EXPECT_EQ(address, "Gasse 2");
    EXPECT_EQ(m.getUser("nobody", &role, &first, &last, &email, &homepage, &country, &zip, &city,
                        &address, &phone, &cellphone),
              kNotFound);
    // The second argument is the password of the caller, not of carl. Even an administrator has to
    // give it, and a wrong one changes nothing.
    EXPECT_EQ(m.setUserPassword("carl", "wrong", "carl-new"), kAccessDenied)
        << "needs the caller's own password";
    EXPECT_EQ(m.setUserPassword("carl", "admin-pw", "carl-new"), kSuccess);
    // Only a new login shows which password counts now, so both the old and the new one are tried.
    EXPECT_FALSE(connect(endpoint(server), "carl", "carl-pw"));
    EXPECT_TRUE(connect(endpoint(server), "carl", "carl-new"));
    EXPECT_EQ(m.removeUser("carl"), kSuccess);
    EXPECT_EQ(m.removeUser("carl"), kNotFound);
    // The password was right a moment ago, so this refusal comes from the removal of the account.
    EXPECT_FALSE(connect(endpoint(server), "carl", "carl-new"));

    // Translations, documentation sources, partner items.
    EXPECT_EQ(m.setTranslation("greeting", "fr", "Bienvenue"), kSuccess);
    EXPECT_EQ(m.setTranslation("", "fr", "x"), kDataError);
    EXPECT_EQ(m.setDocumentationSource("2", "Quick start", "html"), kSuccess);
    EXPECT_EQ(m.setPelkoItem("P-200", "4711-200"), kSuccess);
    // The item has to exist before documentation can be attached to it: P-200 was made on the step
    // before, P-999 was not.
    EXPECT_EQ(m.setPelkoDocu("P-200", "2", "de", "http://x/de.pdf"), kSuccess);
    EXPECT_EQ(m.setPelkoDocu("P-999", "2", "de", "http://x/de.pdf"), kNotFound);
}

TEST_F(EndToEnd, LargeModelsGoOutFromTheDatabaseAsTheyAreStored)
{
    // Above the size from which a model's reply is encoded from the
    // database while it is sent; each revision comes back byte for byte,
    // and other requests are answered on the same connection in between.
    MivexdServer server(database, {"--max-request-bytes", "50000000"});
    // The raised request bound matters for this login's uploads: each model is over 3 MiB and has
    // to fit into a single request.
    auto admin = connect(endpoint(server), "admin", "admin-pw");
    ASSERT_TRUE(admin);
    std::string first(3 * 1024 * 1024 + 7, '\0');
    // The multiplication comes before the shift, and the cast keeps the low eight bits: index 1
    // gives 7919 / 32 = 247, index 2 gives 494, which is stored as 238. Neighbouring bytes
    // therefore differ, and a lost or repeated piece would show.
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7919 >> 5);
    // The same length shifted by one byte. Since neighbours in the pattern differ by 247 or 248,
    // the two revisions disagree nearly everywhere, and bytes of the old revision in the new reply
    // could not go unnoticed.
    const std::string second = first.substr(1) + "x";
    ASSERT_EQ(admin->addModel("large", ByteArray(first), {"Models"}, true), kSuccess);
    // Fetches the model and then makes a small call with the same client, which would fail if the
    // large reply left the connection out of step. The ASSERT inside leaves only the lambda, so
    // the test goes on after a failure.
    auto comesBackAs = [&](const std::string& expected, int revision) {
        ByteArray bytes;
        std::string owner;
        int rev = 0;
        ASSERT_EQ(admin->getModel("large", &bytes, &owner, &rev), kSuccess);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB each.
        EXPECT_TRUE(bytes.toStdString() == expected) << "revision " << rev;
        EXPECT_EQ(rev, revision);
        EXPECT_EQ(owner, "admin");
        int major = 0;
        // Results that the caller does not want may be passed as null.
        EXPECT_EQ(admin->getVersionInfo2("Tessamix", &major, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr),
                  kSuccess);
    };
    comesBackAs(first, 1);
    ASSERT_EQ(admin->modifyModel("large", ByteArray(second), true), kSuccess);
    comesBackAs(second, 2);
}

TEST_F(EndToEnd, RightsOfAnonymousReadersAndAuthors)
{
    MivexdServer server(database);
    EXPECT_FALSE(connect(endpoint(server), "anna", "wrong")) << "wrong password";
    EXPECT_FALSE(connect(endpoint(server), "nobody", "anna-demo")) << "unknown account";

    auto anonymous = connect(endpoint(server));
    auto reader = connect(endpoint(server), "ben", "ben-demo");
    auto author = connect(endpoint(server), "anna", "anna-demo");
    // The raw pointers taken below are only usable if the three logins succeeded.
    ASSERT_TRUE(anonymous && reader && author);

    ByteArray model(std::string("bytes"));
    // An anonymous session and a logged-in reader get the same refusals for writing. Where an
    // existing object is needed, the calls name demo objects such as arch-bridge and Archive, so a
    // missing object cannot be the cause.
    for (Mivex* m : {anonymous.get(), reader.get()}) {
        EXPECT_EQ(m->setVersionInfo2("Tessamix", 9, 9, 9, 9, "", "", ""), kAccessDenied);
        EXPECT_EQ(m->setContent("welcome", "changed"), kAccessDenied);
        EXPECT_EQ(m->addModel("new", model, {}, true), kAccessDenied);
        EXPECT_EQ(m->modifyModel("arch-bridge", model, true), kAccessDenied);
        EXPECT_EQ(m->moveModel("arch-bridge", {}), kAccessDenied);
        EXPECT_EQ(m->removeModel("arch-bridge"), kAccessDenied);
        EXPECT_EQ(m->addDirectory({}, "New", "", "", ""), kAccessDenied);
        EXPECT_EQ(m->removeDirectory({"Archive"}), kAccessDenied);
        EXPECT_EQ(m->moveDirectory({"Archive"}, {"Models"}), kAccessDenied);
        EXPECT_EQ(m->modifyDirectory({"Archive"}, "Old", "", "", ""), kAccessDenied);
        EXPECT_EQ(m->setTranslation("k", "de", "v"), kAccessDenied);
        EXPECT_EQ(m->setDocumentationSource("9", "n", "f"), kAccessDenied);
        EXPECT_EQ(m->setPelkoItem("P-9", "1"), kAccessDenied);
        EXPECT_EQ(m->setPelkoDocu("P-100", "1", "de", "l"), kAccessDenied);
    }
    // Managing accounts is refused to authors as well, who may otherwise write.
    for (Mivex* m : {anonymous.get(), reader.get(), author.get()}) {
        EXPECT_EQ(m->addUser("eve", "pw", 9, "", "", "", "", "", "", "", "", "", ""),
                  kAccessDenied);
        EXPECT_EQ(m->modifyUser("ben", 9, "", "", "", "", "", "", "", "", "", ""), kAccessDenied);
        EXPECT_EQ(m->removeUser("ben"), kAccessDenied);
    }
    // The author's own password is correct here, so it is the choice of account that is refused.
    EXPECT_EQ(author->setUserPassword("ben", "anna-demo", "x"), kAccessDenied)
        << "another account's password";
    std::vector<std::string> users;
    EXPECT_EQ(anonymous->getUserList(&users), kAccessDenied);

    // What anonymous sessions may do.
    std::string owner;
    int rev = 0;
    ByteArray bytes;
    EXPECT_EQ(anonymous->getModel("arch-bridge", &bytes, &owner, &rev), kSuccess);
    // Besides the right to read, this shows that the refused changes and removals above left the
    // model as it was.
    EXPECT_EQ(bytes.toStdString(), "TESSAMIX-MODEL 1\nname: arch bridge\nspan: 120 m\n");
    EXPECT_EQ(anonymous->getContent("welcome", &bytes), kSuccess);
    // What authors may do.
    EXPECT_EQ(author->setContent("welcome", "changed"), kSuccess);
    // The same operation that was refused to the author is granted when the account is the
    // caller's own, even to a reader.
    EXPECT_EQ(reader->setUserPassword("ben", "ben-demo", "ben-new"), kSuccess)
        << "one's own password";
}

TEST_F(EndToEnd, DataSurvivesARestart)
{
    {
        // The inner scope ends the first server before a second one opens the same database file.
        // Only what was written to that file can be seen afterwards.
        MivexdServer server(database);
        auto author = connect(endpoint(server), "anna", "anna-demo");
        auto admin = connect(endpoint(server), "admin", "admin-pw");
        ASSERT_TRUE(author && admin);
        EXPECT_EQ(
            author->setVersionInfo2("Tessamix", 1, 2, 0, 20100401, "http://x/1.2.zip", "", "1.2"),
            kSuccess);
        EXPECT_EQ(author->addModel("kept", ByteArray(std::string("kept bytes")), {"Archive"}, true),
                  kSuccess);
        EXPECT_EQ(admin->addUser("fred", "fred-pw", 1, "", "", "", "", "", "", "", "", "", ""),
                  kSuccess);
        // The clients are released while their server still runs, then the server is stopped and
        // has to exit cleanly.
        author.reset();
        admin.reset();
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
    MivexdServer server(database);
    // This account is not part of the demo data, so the login works only if the new user reached
    // the file.
    auto client = connect(endpoint(server), "fred", "fred-pw");
    ASSERT_TRUE(client) << "the account survived";
    int major = 0, minor = 0, patch = 0, build = 0;
    std::string link, password, changes, owner;
    ASSERT_EQ(client->getVersionInfo2("Tessamix", &major, &minor, &patch, &build, &link, &password,
                                      &changes),
              0);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(build, 20100401);
    ByteArray bytes;
    int rev = 0;
    ASSERT_EQ(client->getModel("kept", &bytes, &owner, &rev), kSuccess);
    EXPECT_EQ(bytes.toStdString(), "kept bytes");
    // The owner is the account that added the model, not the one that reads it now.
    EXPECT_EQ(owner, "anna");
}

TEST_F(EndToEnd, SixteenClientsAtOnce)
{
    // Four worker threads for sixteen clients, so requests have to share the workers.
    MivexdServer server(database, {"--threads", "4"});
    constexpr int kClients = 16;
    std::atomic<bool> go{false}, stop{false};
    // Both vectors have their final size before a thread starts, and thread i touches only element
    // i, so no lock is needed. The main thread reads them after the joins.
    std::vector<std::vector<std::string>> written(kClients);
    std::vector<int> failures(kClients, 0);
    std::vector<std::thread> threads;
    // Taken once, before the threads start, because endpoint changes the relay map without a lock.
    const std::string url = endpoint(server);
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            auto client = connect(url, "anna", "anna-demo");
            if (!client) {
                // Marks a client that never connected, as distinct from a count of failed rounds.
                // Either way the check for 0 below fails.
                failures[i] = -1;
                return;
            }
            // Clients that are ready early wait here, so that the writing starts together as far
            // as possible.
            while (!go)
                std::this_thread::yield();
            for (int n = 0; !stop; ++n) {
                // Client and round number make the name unique: client 3 in its fifth round writes
                // "c3-4". No call should therefore meet an existing name, and any status but
                // success is a real failure.
                std::string id = "c" + std::to_string(i) + "-" + std::to_string(n);
                int status = client->addModel(id, ByteArray(id), {"Models"}, true);
                int content = client->setContent(id, id);
                ByteArray back;
                int read = client->getContent(id, &back);
                // A round counts as written only if both writes and the read succeeded and the
                // read gave back this client's own text, not that of another.
                if (status != kSuccess || content != kSuccess || read != kSuccess
                    || back.toStdString() != id)
                    ++failures[i];
                else
                    written[i].push_back(id);
            }
        });
    // Starts the writers, lets them run for three seconds and then asks them to stop. A client
    // looks at stop only between rounds, so a round once begun is finished and recorded before the
    // join returns.
    go = true;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (auto& t : threads)
        t.join();

    auto reader = connect(endpoint(server));
    ASSERT_TRUE(reader);
    std::vector<std::string> ids, owners;
    std::vector<int> revs;
    std::vector<unsigned int> sizes;
    ASSERT_EQ(reader->getRevisionsOwnersSizes(&ids, &revs, &owners, &sizes), kSuccess);
    std::set<std::string> stored(ids.begin(), ids.end());
    std::size_t total = 0;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(failures[i], 0) << "client " << i;
        EXPECT_FALSE(written[i].empty()) << "client " << i << " wrote nothing";
        for (const auto& id : written[i])
            EXPECT_EQ(stored.count(id), 1u) << id;
        total += written[i].size();
    }
    // The names are unique, so the set holds one entry for each recorded round plus the three demo
    // models. A larger number would mean that a model was stored although its round was reported
    // as failed.
    EXPECT_EQ(stored.size(), total + 3) << "the demo models and every write, nothing else";
}

TEST_F(EndToEnd, Tls)
{
    const auto& certificates = zel::testing::TestCertificates::instance();
    auto localhost = certificates.server(zel::testing::CertificateKind::Localhost);
    // SSL_CERT_FILE is where OpenSSL looks for trusted authorities. It has to be set before the
    // client connects, or the test certificate would be rejected.
    zel::testing::EnvVarGuard trust("SSL_CERT_FILE", certificates.caFile());
    MivexdServer server(database,
                        {"--tls-cert", localhost.certFile, "--tls-key", localhost.keyFile});
    EXPECT_EQ(server.url().rfind("https://", 0), 0u) << server.listeningLine();

    // Connects directly and not through the relay, and by the name localhost, for which the
    // certificate was made.
    auto client = connect(server.url("localhost"), "anna", "anna-demo");
    ASSERT_TRUE(client) << server.log();
    EXPECT_EQ(client->setContent("over-tls", "secret text"), kSuccess);
    ByteArray bytes;
    EXPECT_EQ(client->getContent("over-tls", &bytes), kSuccess);
    EXPECT_EQ(bytes.toStdString(), "secret text");

    // Replaces the five letters of "https" with "http" and keeps host and port, so a plain request
    // arrives where a TLS handshake is expected. It has to fail without taking the service down.
    std::string plain = server.url("localhost").replace(0, 5, "http");
    EXPECT_FALSE(connect(plain)) << "plain HTTP to the TLS port";
    EXPECT_TRUE(server.running());
}

TEST_F(EndToEnd, RequestOverTheSizeBoundIsRefusedWithoutHarm)
{
    MivexdServer server(database, {"--max-request-bytes", "65536"});
    auto client = connect(endpoint(server), "anna", "anna-demo");
    ASSERT_TRUE(client);
    // 256 KiB is four times the bound of 65536 bytes. The call returns kFailed and not a status of
    // the service, because the request is turned away before the operation runs.
    ByteArray big(std::string(256 * 1024, 'b'));
    EXPECT_EQ(client->addModel("big", big, {}, true), kFailed);

    // A new connection, so the check does not depend on what the refusal did to the first one.
    auto other = connect(endpoint(server), "anna", "anna-demo");
    ASSERT_TRUE(other) << "the service still answers";
    ByteArray small(std::string(1024, 's'));
    EXPECT_EQ(other->addModel("small", small, {}, true), kSuccess);
    ByteArray bytes;
    std::string owner;
    int rev = 0;
    // The name is looked up to show that the oversized model was not stored in part either.
    EXPECT_EQ(other->getModel("big", &bytes, &owner, &rev), kNotFound)
        << "nothing of it was stored";
    EXPECT_TRUE(server.running());
    // Both clients are released before the server is stopped and its log searched for the reason
    // of the refusal.
    other.reset();
    client.reset();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.log().find("refused: request larger than 65536 bytes"), std::string::npos)
        << server.log();
}

// ---------------------------------------------------------------------------
// The command line as an administrator meets it

struct StartCase
{
    std::vector<std::string> arguments;
    int exitStatus;
    std::string err; ///< the start of standard error
};

// Runs the program with arguments that stop it and checks exit status and message. Status 1 goes
// with a file that cannot be used, status 2 with a mistake on the command line.
TEST(MivexdCommandLine, NamesTheFileOrOptionThatStopsItAndExitsWithItsStatus)
{
    zel::testing::TempDir dir{"mivexd-start"};
    // Only the path is made here; no file exists under it when the first case runs.
    const std::string database = dir.file("fresh.db");
    const std::string notADatabase = dir.file("not-a-database");
    {
        // The temporary stream is closed at the end of the statement, so the program finds the
        // complete text, which is not in the database format.
        std::ofstream(notADatabase) << "root:x:0:0:root:/root:/bin/bash\n";
    }
    const std::string missing = dir.file("missing.pem");
    // clang-format off
    const StartCase cases[] = {
        {{"--database", notADatabase, "seed-demo"}, 1,
         "mivexd: --database " + notADatabase + ": file is not a database\n"},
        {{"--database", database, "--listen", "127.0.0.1:0", "--tls-cert", missing, "--tls-key", missing}, 1,
         "mivexd: --tls-cert " + missing + ": the file is missing\n"},
        {{"--database", database, "--bogus"}, 2, "mivexd: unknown option --bogus\n"},
        {{"seed-demo"}, 2, "mivexd: --database FILE is required\n"},
        {{"--database", database, "--threads", "0"}, 2, "mivexd: --threads needs a number from 1 to 256"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The cases share one directory and run in order, each as a process of its own.
        const ProcessResult result = runMivexd(c.arguments);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.err << result.err;
        // Only the start is compared, since a message may be followed by more text, as the one
        // about --threads may be.
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    }
}

TEST(MivexdCommandLine, PrintsItsVersion)
{
    const ProcessResult result = runMivexd({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    // Only the name and the space are fixed, so a new version number does not break the test.
    // Standard error has to stay empty, because the version is the requested output and not a
    // complaint.
    EXPECT_EQ(result.out.rfind("mivexd ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace zel::mivexd::test
