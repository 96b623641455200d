/*
 * Formats with the default locale's separators and one decimal place.
 */
#include "DataSize.h"

#include <QLocale>

namespace zel::qt {

QString dataSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace zel::qt
