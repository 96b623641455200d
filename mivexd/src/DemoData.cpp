/*
 * Builds its sample records as local tables and feeds them to the stores inside a single db.write.
 * Order matters: a parent directory comes before its children, and directories come before the
 * models that name them. The results of the store calls are not looked at, so a directory that is
 * already there answers AlreadyExists and the run goes on.
 */
#include "DemoData.h"

#include "AccessPolicy.h"
#include "CatalogStore.h"
#include "ContentStore.h"
#include "Database.h"
#include "DirectoryStore.h"
#include "ModelStore.h"
#include "PasswordHasher.h"
#include "UserStore.h"
#include "VersionStore.h"

namespace zel::mivexd {

namespace {

struct DemoDirectory
{
    // Given by English names from the root down; an empty path is the root itself.
    Path parent;
    DirectoryTexts texts;
};

struct DemoModel
{
    const char* identifier;
    // Must name a path that the directory table creates, spelled with the English texts.
    Path directory;
    const char* bytes;
};

struct DemoUser
{
    const char* userId;
    // Plain text in this table; the UserStore is handed only its hash.
    const char* password;
    UserProfile profile;
};

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

std::string seedDemoData(Database& db, const PasswordHasher& hasher)
{
    // Texts are plain ASCII: the wire carries every byte as a Latin-1
    // character, so anything else would look different in every client.
    const VersionRecord tessamix{1,
                                 1,
                                 0,
                                 20100301,
                                 "http://127.0.0.1:8080/downloads/Tessamix-1.1.0.zip",
                                 "",
                                 "Tessamix 1.1.0: faster model import, German, French and Spanish "
                                 "directory texts, and fixes for large previews."};

    // The texts are English, German, French and Spanish, and the first is the name used in paths.
    // Models stands before Bridges and Towers because add looks the parent up at once; the other
    // way round it would return TargetNotFound and store nothing.
    const DemoDirectory directories[] = {
        {{}, {"Models", "Modelle", "Modeles", "Modelos"}},
        {{"Models"}, {"Bridges", "Bruecken", "Ponts", "Puentes"}},
        {{"Models"}, {"Towers", "Tuerme", "Tours", "Torres"}},
        {{}, {"Archive", "Archiv", "Archives", "Archivo"}},
    };

    const DemoModel models[] = {
        {"arch-bridge",
         {"Models", "Bridges"},
         "TESSAMIX-MODEL 1\nname: arch bridge\nspan: 120 m\n"},
        {"suspension-bridge",
         {"Models", "Bridges"},
         "TESSAMIX-MODEL 1\nname: suspension bridge\nspan: 850 m\n"},
        {"lattice-tower",
         {"Models", "Towers"},
         "TESSAMIX-MODEL 1\nname: lattice tower\nheight: 60 m\n"},
    };

    const DemoUser users[] = {
        {"anna",
         "anna-demo",
         {static_cast<int>(Role::Author), "Anna", "Berger", "anna@example.org", "", "DE", "10115",
          "Berlin", "Beispielweg 1", "+49 30 1234567", ""}},
        {"ben",
         "ben-demo",
         {static_cast<int>(Role::Reader), "Ben", "Keller", "ben@example.org", "", "AT", "1010",
          "Wien", "", "", ""}},
    };

    return db.write([&] {
        VersionStore(db).put("Tessamix", tessamix);
        ContentStore(db).put("welcome", "Welcome to the Tessamix demo repository.");

        DirectoryStore directoryStore(db);
        for (const auto& d : directories)
            directoryStore.add(d.parent, d.texts);

        ModelStore modelStore(db);
        for (const auto& m : models)
            modelStore.add(m.identifier, bytesOf(m.bytes), m.directory, "anna");

        // The hash is an argument of add, so it is computed before add runs, even for an account
        // that exists already.
        UserStore userStore(db);
        for (const auto& u : users)
            userStore.add(u.userId, hasher.hash(u.password), u.profile);

        CatalogStore catalog(db);
        catalog.setTranslation("greeting", "en", "Welcome");
        catalog.setTranslation("greeting", "de", "Willkommen");
        catalog.setDocumentationSource("1", "Tessamix manual", "pdf");
        catalog.setPelkoItem("P-100", "4711-100");
        catalog.setPelkoDocu("P-100", "1", "en", "http://127.0.0.1:8080/downloads/P-100-en.pdf");

        // The numbers are the sizes of the tables above, here 4 directories, 3 models and 2
        // accounts, whether or not a run inserted them anew.
        return std::string("demo data stored: version record Tessamix 1.1.0 Build 20100301, ")
               + std::to_string(std::size(directories)) + " directories, "
               + std::to_string(std::size(models)) + " models, " + std::to_string(std::size(users))
               + " accounts (anna, ben)";
    });
}

} // namespace zel::mivexd
