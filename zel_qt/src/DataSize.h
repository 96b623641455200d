#pragma once

#include <QString>

namespace zel::qt {

/// A number of bytes for people, in SI units as everywhere in this
/// program's texts (3,000,000 bytes: "3.0 MB"; per second: "kB/s").
QString dataSize(qint64 bytes);

} // namespace zel::qt
