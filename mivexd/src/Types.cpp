#include "Types.h"

#include <tuple>

namespace zel::mivexd {

bool VersionRecord::operator==(const VersionRecord& o) const
{
    return std::tie(major, minor, patch, build, link, password, changes)
           == std::tie(o.major, o.minor, o.patch, o.build, o.link, o.password, o.changes);
}

bool UserProfile::operator==(const UserProfile& o) const
{
    return std::tie(role, first, last, email, homepage, country, zip, city, address, phone,
                    cellphone)
           == std::tie(o.role, o.first, o.last, o.email, o.homepage, o.country, o.zip, o.city,
                       o.address, o.phone, o.cellphone);
}

bool DirectoryTexts::operator==(const DirectoryTexts& o) const
{
    return std::tie(en, de, fr, es) == std::tie(o.en, o.de, o.fr, o.es);
}

} // namespace zel::mivexd
