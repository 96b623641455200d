/*
 * Tests the stores over one real database file: versions, contents, models, directories, accounts
 * and the catalogue. Expected refusals come back as a Status or an empty optional, while an
 * exception undoes the write it passes through. Models and directories depend on each other, since
 * a model lies in a directory named by its path from the root. Many tests build on their own
 * earlier steps, so the order of the calls within a test matters.
 */
#include "CatalogStore.h"
#include "ContentStore.h"
#include "DirectoryStore.h"
#include "ModelStore.h"
#include "TestDatabase.h"
#include "UserStore.h"
#include "VersionStore.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zel::mivexd {
namespace {

// Copies by iterators and not through c_str(), so null bytes inside the text are kept.
Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The database comes first because the reference and both stores are made from it. An empty path,
// written {}, means the root directory.
class StoreTest : public ::testing::Test
{
protected:
    test::TestDatabase t;
    Database& db = t.db();
    DirectoryStore directories{db};
    ModelStore models{db};
};

// Values that would change an SQL statement if they were pasted into it,
// and bytes above 0x7F, come back unchanged.
TEST_F(StoreTest, HostileAndEightBitTextIsStoredAsItIs)
{
    // The last text is given its length, 3 + 1 + 6 = 10, because a string built from the bare
    // literal would end at the null. The third holds bytes that are not valid UTF-8.
    const std::string texts[] = {"x'); DROP TABLE models; --", "Robert\"; DELETE FROM users",
                                 "caf\xE9 \x80\xFF", std::string("nul\0inside", 10)};
    VersionStore versions(db);
    ContentStore contents(db);
    for (const auto& text : texts) {
        versions.put(text, {1, 2, 3, 4, text, text, text});
        contents.put(text, text);
        ASSERT_EQ(models.add(text, bytes(text), {}, text), Status::Success);
    }
    // The values are read back through a newly opened database and new stores, so they must have
    // reached the file.
    t.reopen();
    VersionStore reopenedVersions(t.db());
    ContentStore reopenedContents(t.db());
    ModelStore reopenedModels(t.db());
    for (const auto& text : texts) {
        EXPECT_EQ(reopenedVersions.get(text)->changes, text);
        EXPECT_EQ(*reopenedContents.get(text), bytes(text));
        auto model = reopenedModels.get(text);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->data, bytes(text));
        EXPECT_EQ(model->owner, text);
    }
    EXPECT_EQ(reopenedModels.summaries().size(), std::size(texts));
}

TEST_F(StoreTest, VersionRecordIsReplacedWhole)
{
    VersionStore versions(db);
    EXPECT_FALSE(versions.get("Tessamix"));
    versions.put("Tessamix", {1, 0, 2, 20090714, "old", "secret", "first"});
    versions.put("Tessamix", {1, 1, 0, 20100301, "new", "", ""});
    // The second record has empty texts where the first had "secret" and "first". Comparing the
    // whole record shows that nothing of the old one was merged in.
    EXPECT_EQ(*versions.get("Tessamix"), (VersionRecord{1, 1, 0, 20100301, "new", "", ""}));
}

TEST_F(StoreTest, ModelKeepsRevisionOwnerAndSize)
{
    // The first of the four texts is also the directory's name in a path, as the next call shows.
    ASSERT_EQ(directories.add({}, {"Models", "Modelle", "Modeles", "Modelos"}), Status::Success);
    EXPECT_EQ(models.add("m", bytes("abc"), {"Models"}, "anna"), Status::Success);
    EXPECT_EQ(models.modify("m", bytes("abcdef"), "ben"), Status::Success);
    // Empty data is a valid model and replaces the old bytes; it does not remove the model.
    EXPECT_EQ(models.modify("m", bytes(""), "anna"), Status::Success);

    auto model = models.get("m");
    ASSERT_TRUE(model);
    // Adding gives revision 1 and the two changes make it 3. The owner is whoever changed the
    // model last: ben in between, then anna again.
    EXPECT_EQ(model->revision, 3);
    EXPECT_EQ(model->owner, "anna");
    EXPECT_TRUE(model->data.empty());

    EXPECT_EQ(models.move("m", {}), Status::Success);
    EXPECT_EQ(models.get("m")->revision, 3) << "moving is no change of the model";
    // The root is a real answer here, an empty path, and not an empty optional.
    EXPECT_EQ(*models.directoryOf("m"), Path{});
}

TEST_F(StoreTest, ModelStatuses)
{
    ASSERT_EQ(directories.add({}, {"A", "", "", ""}), Status::Success);
    ASSERT_EQ(models.add("m", bytes("x"), {"A"}, "anna"), Status::Success);
    // The calls run while the array is being filled, from top to bottom, and the loop only
    // compares afterwards. So "remove again" finds the model gone, and the cases cannot be put in
    // another order freely.
    struct Case
    {
        const char* what;
        Status actual;
        Status expected;
    } cases[] = {
        {"add taken", models.add("m", bytes("y"), {}, "anna"), Status::AlreadyExists},
        {"add into missing", models.add("n", bytes("y"), {"A", "B"}, "anna"),
         Status::TargetNotFound},
        {"modify missing", models.modify("n", bytes("y"), "anna"), Status::NotFound},
        {"move missing", models.move("n", {}), Status::NotFound},
        {"move to missing", models.move("m", {"B"}), Status::TargetNotFound},
        {"remove missing", models.remove("n"), Status::NotFound},
        {"remove", models.remove("m"), Status::Success},
        {"remove again", models.remove("m"), Status::NotFound},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
    EXPECT_FALSE(models.get("m"));
}

TEST_F(StoreTest, PreviewIsTheStartOfTheModel)
{
    Bytes big(10000);
    // The product wraps at 256, so byte 36 is 252 and byte 37 is 3. Neighbouring bytes differ, and
    // a preview cut at a slightly wrong place would not match.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(models.add("big", big, {}, "anna"), Status::Success);
    ASSERT_EQ(models.add("small", bytes("tiny"), {}, "ben"), Status::Success);

    auto preview = models.preview("big", 4096);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->data, Bytes(big.begin(), big.begin() + 4096));
    // The size is that of the whole model, not of the 4096 bytes returned.
    EXPECT_EQ(preview->size, 10000u);
    EXPECT_EQ(preview->revision, 1);
    EXPECT_EQ(preview->owner, "anna");
    // A model shorter than the limit comes back whole, without padding.
    EXPECT_EQ(models.preview("small", 4096)->data, bytes("tiny"));
    EXPECT_FALSE(models.preview("none", 4096));

    auto list = models.summaries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].identifier, "big");
    EXPECT_EQ(list[0].size, 10000u);
    EXPECT_EQ(list[1].identifier, "small");
    EXPECT_EQ(list[1].owner, "ben");
}

TEST_F(StoreTest, DirectoryTree)
{
    // Each call acts on the tree the ones before it left, as the array is filled from top to
    // bottom. Bridges and Towers start side by side under Models; Towers then moves into Bridges,
    // and Bridges becomes Spans. Moving Models below its own child would cut both off from the
    // root, so that is an error and not a missing target.
    struct Case
    {
        const char* what;
        Status actual;
        Status expected;
    } cases[] = {
        {"add", directories.add({}, {"Models", "Modelle", "Modeles", "Modelos"}), Status::Success},
        {"add child", directories.add({"Models"}, {"Bridges", "Bruecken", "Ponts", "Puentes"}),
         Status::Success},
        {"add second child", directories.add({"Models"}, {"Towers", "", "", ""}), Status::Success},
        {"add taken name", directories.add({"Models"}, {"Bridges", "", "", ""}),
         Status::AlreadyExists},
        {"add into missing", directories.add({"Nope"}, {"X", "", "", ""}), Status::TargetNotFound},
        {"remove with children", directories.remove({"Models"}), Status::DataError},
        {"remove root", directories.remove({}), Status::DataError},
        {"remove missing", directories.remove({"Models", "Nope"}), Status::NotFound},
        {"move into itself", directories.move({"Models"}, {"Models", "Bridges"}),
         Status::DataError},
        {"move missing", directories.move({"Nope"}, {}), Status::NotFound},
        {"move to missing", directories.move({"Models", "Towers"}, {"Nope"}),
         Status::TargetNotFound},
        {"move", directories.move({"Models", "Towers"}, {"Models", "Bridges"}), Status::Success},
        {"move to where it is", directories.move({"Models", "Bridges"}, {"Models"}),
         Status::Success},
        {"add sibling", directories.add({"Models"}, {"Other", "", "", ""}), Status::Success},
        {"rename onto taken", directories.modify({"Models", "Bridges"}, {"Other", "", "", ""}),
         Status::AlreadyExists},
        {"rename",
         directories.modify({"Models", "Bridges"}, {"Spans", "Spannweiten", "Portees", "Luces"}),
         Status::Success},
        {"modify by old name", directories.modify({"Models", "Bridges"}, {"X", "", "", ""}),
         Status::NotFound},
        {"modify root", directories.modify({}, {"X", "", "", ""}), Status::DataError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    // Spans was added, as Bridges, before Other but is listed after it: children come in the order
    // of their names.
    EXPECT_EQ(*directories.children({"Models"}), (std::vector<std::string>{"Other", "Spans"}));
    // Towers is still inside, so renaming a directory keeps its children.
    EXPECT_EQ(*directories.children({"Models", "Spans"}), (std::vector<std::string>{"Towers"}));
    EXPECT_EQ(*directories.texts({"Models", "Spans"}),
              (DirectoryTexts{"Spans", "Spannweiten", "Portees", "Luces"}));
    // The root exists and has texts, all of them empty, though it can be neither modified nor
    // removed.
    EXPECT_EQ(*directories.texts({}), DirectoryTexts{});
    EXPECT_EQ(*directories.texts({"Models"}),
              (DirectoryTexts{"Models", "Modelle", "Modeles", "Modelos"}));
    // Bridges was never a child of the root. A path that is not there gives an empty optional,
    // unlike a directory without children.
    EXPECT_FALSE(directories.children({"Bridges"}));
}

TEST_F(StoreTest, DirectoryHoldingAModelIsNotRemoved)
{
    ASSERT_EQ(directories.add({}, {"A", "", "", ""}), Status::Success);
    ASSERT_EQ(models.add("m", bytes("x"), {"A"}, "anna"), Status::Success);
    // A model blocks the removal just as a child directory does. Once it has moved to the root,
    // the same call succeeds.
    EXPECT_EQ(directories.remove({"A"}), Status::DataError);
    ASSERT_EQ(models.move("m", {}), Status::Success);
    EXPECT_EQ(directories.remove({"A"}), Status::Success);
    EXPECT_FALSE(directories.texts({"A"}));
}

TEST_F(StoreTest, MovedDirectoryTakesItsModelsAlong)
{
    ASSERT_EQ(directories.add({}, {"A", "", "", ""}), Status::Success);
    ASSERT_EQ(directories.add({}, {"B", "", "", ""}), Status::Success);
    ASSERT_EQ(directories.add({"A"}, {"C", "", "", ""}), Status::Success);
    ASSERT_EQ(models.add("m", bytes("x"), {"A", "C"}, "anna"), Status::Success);
    ASSERT_EQ(directories.move({"A", "C"}, {"B"}), Status::Success);
    // Only the directory was moved, and no call touched the model. Its path follows from where C
    // now lies.
    EXPECT_EQ(*models.directoryOf("m"), (Path{"B", "C"}));
}

TEST_F(StoreTest, WriteThatFailsLeavesNothingBehind)
{
    VersionStore versions(db);
    // Calls to two stores inside one write belong together. The exception comes out of write
    // unchanged, after both changes have been undone.
    EXPECT_THROW(db.write([&] {
        versions.put("Tessamix", {1, 1, 0, 1, "", "", ""});
        // Inside the lambda a failing ASSERT_EQ returns from the lambda only. The throw would then
        // be missing, and EXPECT_THROW would report that as well.
        ASSERT_EQ(models.add("m", bytes("x"), {}, "anna"), Status::Success);
        throw std::runtime_error("failure half-way");
    }),
                 std::runtime_error);
    EXPECT_FALSE(versions.get("Tessamix"));
    EXPECT_FALSE(models.get("m"));
    // The database is usable afterwards.
    EXPECT_EQ(models.add("m", bytes("x"), {}, "anna"), Status::Success);
}

TEST_F(StoreTest, Accounts)
{
    UserStore users(db);
    // Salt, hash and number of iterations, in this order.
    StoredPassword password{bytes("salt"), bytes("hash"), 7};
    UserProfile profile{2,       "Anna", "Berger", "a@example.org", "h", "DE", "10115", "Berlin",
                        "Weg 1", "1",    "2"};
    EXPECT_EQ(users.add("anna", password, profile), Status::Success);
    EXPECT_EQ(users.add("anna", password, profile), Status::AlreadyExists);
    EXPECT_EQ(users.add("ben", password, {}), Status::Success);
    EXPECT_EQ(*users.profile("anna"), profile);
    EXPECT_EQ(users.list(), (std::vector<std::string>{"anna", "ben"}));

    profile.role = 9;
    profile.city = "Hamburg";
    EXPECT_EQ(users.modify("anna", profile), Status::Success);
    // Modifying an unknown name does not create an account.
    EXPECT_EQ(users.modify("nobody", profile), Status::NotFound);
    EXPECT_EQ(*users.profile("anna"), profile);

    EXPECT_EQ(users.setPassword("anna", {bytes("s2"), bytes("h2"), 8}), Status::Success);
    EXPECT_EQ(users.setPassword("nobody", password), Status::NotFound);
    auto account = users.account("anna");
    ASSERT_TRUE(account);
    // The role comes from the profile changed above, while setPassword replaced the hash and the
    // iterations. Each of the two calls leaves the other's values alone.
    EXPECT_EQ(account->role, 9);
    EXPECT_EQ(account->password.hash, bytes("h2"));
    EXPECT_EQ(account->password.iterations, 8);

    EXPECT_EQ(users.remove("anna"), Status::Success);
    EXPECT_EQ(users.remove("anna"), Status::NotFound);
    EXPECT_FALSE(users.account("anna"));
}

TEST_F(StoreTest, Catalogue)
{
    CatalogStore catalog(db);
    catalog.setTranslation("greeting", "de", "Hallo");
    // Setting the same key and language again replaces the text, so only the later one is found
    // below.
    catalog.setTranslation("greeting", "de", "Willkommen");
    catalog.setDocumentationSource("1", "manual", "pdf");
    // A documentation link needs its item to exist. The same call succeeds once setPelkoItem has
    // made P-1.
    EXPECT_EQ(catalog.setPelkoDocu("P-1", "1", "en", "http://x"), Status::NotFound);
    catalog.setPelkoItem("P-1", "4711");
    EXPECT_EQ(catalog.setPelkoDocu("P-1", "1", "en", "http://x"), Status::Success);

    EXPECT_EQ(*catalog.translation("greeting", "de"), "Willkommen");
    // A language without a translation gives nothing; the German text does not stand in for it.
    EXPECT_FALSE(catalog.translation("greeting", "fr"));
    EXPECT_EQ(catalog.documentationSource("1")->flags, "pdf");
    EXPECT_EQ(*catalog.pelkoPartnumber("P-1"), "4711");
    EXPECT_EQ(*catalog.pelkoDocuLink("P-1", "1", "en"), "http://x");
}

} // namespace
} // namespace zel::mivexd
