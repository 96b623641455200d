/*
 * Encrypts short texts with AES-256-GCM under a key hashed from the caller's key bytes, and
 * reverses it. The result is one block: a version byte, the nonce, the ciphertext and the tag,
 * which is 29 bytes more than the UTF-8 text. Decryption cuts the block at the same offsets, so
 * the sizes below are part of the stored format.
 */
#include <zel/qt/StringEncryption.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

namespace zel::qt {
namespace {

constexpr char formatVersion = 0x01;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr int headerSize = 1 + nonceSize;

using Key = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// The label keeps this key apart from any other use of the same key bytes.
Key deriveKey(const QByteArray& key)
{
    static const QByteArray label("zel::qt string encryption v1");
    // The label holds no zero byte itself, so the separator marks clearly where the key bytes
    // begin.
    const QByteArray material = label + '\0' + key;
    Key derived{};
    SHA256(reinterpret_cast<const unsigned char*>(material.constData()),
           static_cast<size_t>(material.size()), derived.data());
    return derived;
}

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The const overload reads in place; the other one uses `data()`, which detaches a shared array
// before it is written to.
const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}

} // namespace

QByteArray encryptString(const QString& text, const QByteArray& key)
{
    const QByteArray plain = text.toUtf8();
    QByteArray out(headerSize + plain.size() + tagSize, '\0');
    out[0] = formatVersion;
    // Each call draws a fresh nonce, because GCM breaks down if one repeats under the same key.
    // Without random bytes nothing is encrypted.
    if (RAND_bytes(bytes(out) + 1, nonceSize) != 1)
        return {};

    const Key derived = deriveKey(key);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: the version byte goes in as authenticated data, without an output buffer,
    // before the text, and the tag can be fetched only after the final step.
    const bool ok =
        context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, derived.data(),
                              bytes(out) + 1)
               == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(out), 1) == 1
        && EVP_EncryptUpdate(context.get(), bytes(out) + headerSize, &length, bytes(plain),
                             static_cast<int>(plain.size()))
               == 1
        && EVP_EncryptFinal_ex(context.get(), bytes(out) + headerSize + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                               bytes(out) + headerSize + plain.size())
               == 1;
    // A successful result has at least 29 bytes, even for an empty text, so an empty array means
    // failure.
    return ok ? out : QByteArray();
}

QString decryptString(const QByteArray& data, const QByteArray& key)
{
    // The length test comes first, so that reading the first byte and the offsets below stays
    // within the data.
    if (data.size() < headerSize + tagSize || data[0] != formatVersion)
        return {};

    const int cipherSize = static_cast<int>(data.size()) - headerSize - tagSize;
    QByteArray plain(cipherSize, '\0');
    // A copy of its own, because the OpenSSL call takes a non-const pointer.
    QByteArray tag = data.right(tagSize);

    const Key derived = deriveKey(key);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The tag must be set before the final step, which compares it. A wrong key or a changed byte,
    // the version included, makes that step fail.
    const bool ok =
        context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, derived.data(),
                              bytes(data) + 1)
               == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(data), 1) == 1
        && EVP_DecryptUpdate(context.get(), bytes(plain), &length, bytes(data) + headerSize,
                             cipherSize)
               == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &length) == 1;
    // Decrypted bytes leave the function only after the tag has matched. An empty text also
    // decrypts to an empty string, so emptiness alone does not prove a failure.
    return ok ? QString::fromUtf8(plain) : QString();
}

} // namespace zel::qt
