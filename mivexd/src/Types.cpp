/*
 * Compares two profiles, or two sets of directory texts, member by member through tuples of
 * references, so no string is copied and the first difference decides.
 */
#include "Types.h"

#include <tuple>

namespace zel::mivexd {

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
