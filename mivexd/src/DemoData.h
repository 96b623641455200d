#pragma once

#include <string>

namespace zel::mivexd {

class Database;
class PasswordHasher;

/// Stores the demo data in one transaction: the version record of Tessamix,
/// directories, models, a content, catalogue entries and two accounts.
/// Records that exist already are kept (the version record is replaced).
/// Returns a one-line summary.
std::string seedDemoData(Database& db, const PasswordHasher& hasher);

} // namespace zel::mivexd
