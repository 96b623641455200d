#pragma once

#include <QByteArray>
#include <QString>

namespace zel::qt {

/// Encrypts `text` (as UTF-8) with AES-256-GCM under a key derived from `key`
/// (SHA-256 of a fixed label and the key bytes). Every call draws a fresh
/// random 96-bit nonce, so equal texts give different results.
///
/// Byte format, version 1: one byte 0x01, the 12-byte nonce, the ciphertext,
/// the 16-byte authentication tag. The version byte is authenticated too.
///
/// What this protects against: programs build their key into the binary, so
/// anybody holding the program can decrypt. It keeps a stored secret from
/// being read at a glance in a settings file, and it detects a changed or
/// foreign value; it is no protection against somebody who has the program.
QByteArray encryptString(const QString& text, const QByteArray& key);

/// Reverses `encryptString`. Anything that was not made by `encryptString`
/// with the same key (other key, altered bytes, unknown version, too short,
/// empty) gives an empty string.
QString decryptString(const QByteArray& data, const QByteArray& key);

} // namespace zel::qt
