// Signing primitives of the Oracle object-storage requests: SHA-256, RSA PKCS#1 v1.5 signatures
// with SHA-256 from a PEM private key, and Base64.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace kelvane {

// Standard Base64 (RFC 4648, padded) on one line.
std::string Base64Encode(const std::vector<unsigned char>& bytes);

// SHA-256 of the text's bytes: 32 bytes.
std::vector<unsigned char> Sha256Digest(const std::string& text);

// RSASSA-PKCS1-v1_5 signature with SHA-256 of message under the RSA private key in PEM text
// (PKCS#1 or PKCS#8). Never asks for a passphrase: an encrypted key, a key that is not RSA or a
// text holding no readable key throws "BMCPrivateKeyUnusable" with the reason, never the key.
void RsaSha256Sign(const std::string& message, const std::string& privateKeyPem, std::vector<unsigned char>& signature);

// Base64 of RsaSha256Sign.
std::string RsaSha256SignBase64(const std::string& message, const std::string& privateKeyPem);

// An RSA private key for signing many requests, from any thread: its PEM text is read once, at the
// first signature (reading it costs about twice as much as a signature), and kept. A text that
// cannot sign throws as RsaSha256Sign does, at every signature.
class RsaSigningKey {
public:
    explicit RsaSigningKey(std::string privateKeyPem);
    ~RsaSigningKey();
    RsaSigningKey(const RsaSigningKey&) = delete;
    RsaSigningKey& operator=(const RsaSigningKey&) = delete;
    // Base64 of the signature of message, as RsaSha256SignBase64 gives it.
    std::string SignBase64(const std::string& message) const;

private:
    std::string m_pem;
    mutable std::mutex m_lock;
    mutable evp_pkey_st* m_key = nullptr;
};

}  // namespace kelvane
