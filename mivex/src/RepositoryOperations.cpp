/*
 * Builds the table that ties each repository call of the `Mivex` client to a name, its parameter
 * names and a one-line description. An entry pairs a member function pointer with its names
 * through `bindOperation`. The two entries `addUser` and `setUserPassword` also pass through
 * `withSecrets`, which is given the names of their password parameters. The names are plain
 * strings matched by position, so swapping two of them still compiles but labels the wrong values.
 * A new operation needs an entry here, with its names in the order of the library method's
 * parameters.
 */
#include "RepositoryOperations.h"

namespace zel::mivex::cli {

using client::Mivex;

// The table is built on the first call, and later calls return the same constant object, so
// references to its entries stay valid while the program runs. Parameter names are visible
// outside: the formatters print them as labels and JSON keys, and password prompts contain them,
// so renaming one changes what users and scripts see. A name given to `withSecrets` repeats one
// from the same entry and must be changed along with it. Compare related entries when editing:
// `getUser` and `modifyUser` take the same twelve names, while `addUser` has thirteen, with
// "passwd" in second place.
const std::vector<Operation<Mivex>>& repositoryOperations()
{
    // clang-format off
    static const std::vector<Operation<Mivex>> operations = {
        bindOperation("getVersionInfo2", &Mivex::getVersionInfo2,
            {"id", "major", "minor", "patch", "build", "link", "password", "changes"},
            "Reads the version record of a product."),
        bindOperation("setVersionInfo2", &Mivex::setVersionInfo2,
            {"id", "major", "minor", "patch", "build", "link", "password", "changes"},
            "Writes the version record of a product."),
        bindOperation("getContent", &Mivex::getContent, {"identifier", "data"},
            "Reads the content of an object."),
        bindOperation("setContent", &Mivex::setContent, {"identifier", "content"},
            "Replaces the content of an object by a text."),
        bindOperation("getPreview", &Mivex::getPreview,
            {"identifier", "data", "rev", "size", "owner"},
            "Reads the preview of an object, its revision, size and owner."),
        bindOperation("getRevisionsOwnersSizes", &Mivex::getRevisionsOwnersSizes,
            {"ids", "revs", "owners", "sizes"},
            "Lists every object with its revision, owner and size."),
        bindOperation("getModel", &Mivex::getModel, {"identifier", "data", "owner", "rev"},
            "Reads a model with its owner and revision."),
        bindOperation("addModel", &Mivex::addModel, {"identifier", "data", "path", "doit"},
            "Stores a new model in a directory."),
        bindOperation("modifyModel", &Mivex::modifyModel, {"identifier", "data", "doit"},
            "Replaces the bytes of a model."),
        bindOperation("removeModel", &Mivex::removeModel, {"identifier"},
            "Deletes a model."),
        bindOperation("moveModel", &Mivex::moveModel, {"identifier", "newParent"},
            "Moves a model into another directory."),
        bindOperation("addDirectory", &Mivex::addDirectory, {"parent", "en", "de", "fr", "es"},
            "Creates a directory with its English, German, French and Spanish texts."),
        bindOperation("removeDirectory", &Mivex::removeDirectory, {"path"},
            "Deletes a directory."),
        bindOperation("modifyDirectory", &Mivex::modifyDirectory, {"path", "en", "de", "fr", "es"},
            "Replaces the four texts of a directory."),
        bindOperation("moveDirectory", &Mivex::moveDirectory, {"path", "newParent"},
            "Moves a directory under another one."),
        bindOperation("getUserList", &Mivex::getUserList, {"userIds"},
            "Lists the user accounts."),
        bindOperation("getUser", &Mivex::getUser,
            {"userId", "role", "first", "last", "email", "homepage", "country", "zip", "city",
             "address", "phone", "cellphone"},
            "Reads a user account."),
        withSecrets(bindOperation("addUser", &Mivex::addUser,
            {"userId", "passwd", "role", "first", "last", "email", "homepage", "country", "zip",
             "city", "address", "phone", "cellphone"},
            "Creates a user account."), {"passwd"}),
        bindOperation("modifyUser", &Mivex::modifyUser,
            {"userId", "role", "first", "last", "email", "homepage", "country", "zip", "city",
             "address", "phone", "cellphone"},
            "Changes a user account, all but its password."),
        withSecrets(bindOperation("setUserPassword", &Mivex::setUserPassword,
            {"userId", "ownPassword", "newPassword"},
            "Changes the password of a user account."), {"ownPassword", "newPassword"}),
        bindOperation("removeUser", &Mivex::removeUser, {"userId"},
            "Deletes a user account."),
        bindOperation("setTranslation", &Mivex::setTranslation, {"key", "language", "data"},
            "Sets the text of a translation key in one language."),
        bindOperation("setDocumentationSource", &Mivex::setDocumentationSource,
            {"index", "name", "flags"},
            "Sets the name and flags of a documentation source."),
        bindOperation("setPelkoItem", &Mivex::setPelkoItem, {"id", "partnumber"},
            "Sets the Pelko part number of an item."),
        bindOperation("setPelkoDocu", &Mivex::setPelkoDocu,
            {"id", "sourceindex", "linklanguage", "link"},
            "Sets a Pelko documentation link of an item."),
    };
    // clang-format on
    return operations;
}

} // namespace zel::mivex::cli
