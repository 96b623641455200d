#pragma once

#include <QByteArray>

namespace zel::update {

/// Sets the organisation name, organisation domain and application name,
/// which select the settings store.
void applyApplicationIdentity();

/// The key that encrypts the stored proxy password; a setting of the build.
QByteArray storeKey();

} // namespace zel::update
