#pragma once

namespace zel::update {

/// Sets the organisation name, organisation domain and application name,
/// which select the settings store.
void applyApplicationIdentity();

} // namespace zel::update
