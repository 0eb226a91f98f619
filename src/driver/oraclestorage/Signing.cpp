/*
 * Computes SHA-256 digests and RSA signatures with OpenSSL and encodes them as Base64. Two routes
 * lead to SignWithKey: the free functions read the PEM text on each call, while RsaSigningKey
 * reads it at the first signature and keeps the key until it is destroyed. Key problems on both
 * routes leave through ThrowKeyError.
 */
#include "oraclestorage/Signing.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "base/Base64.h"
#include "base/ErrorException.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {

[[noreturn]] void ThrowKeyError(const std::string& reason) {
    // OpenSSL's error queue is per thread and shared with libcurl's TLS: leave it empty.
    ERR_clear_error();
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "BMCPrivateKeyUnusable", {simba_wstring(reason)});
}

// The passphrase callback: it never asks anyone. Being called at all means the key is encrypted.
int RefusePassphrase(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    // The -1 makes the read fail instead of prompting, and the flag lets ReadRsaKey tell an
    // encrypted key from unreadable text.
    return -1;
}

// These deleters let unique_ptr release the OpenSSL objects on every way out, including the throws
// of ThrowKeyError.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
    return Simba::Support::Base64Encode(bytes.data(), bytes.size());
}

std::vector<unsigned char> Sha256Digest(const std::string& text) {
    std::vector<unsigned char> digest(32);
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        ERR_clear_error();
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "BMCPrivateKeyUnusable",
                             {simba_wstring("SHA-256 is not available")});
    }
    return digest;
}

namespace {

// The RSA key in PEM text; throws "BMCPrivateKeyUnusable" for what cannot sign.
std::unique_ptr<EVP_PKEY, KeyFree> ReadRsaKey(const std::string& privateKeyPem) {
    if (privateKeyPem.empty()) ThrowKeyError("the service gave no private key");
    // The BIO reads the string in place without copying it, so privateKeyPem has to outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    if (!bio) ThrowKeyError("out of memory");
    bool asked = false;
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, &asked));
    if (!key) {
        ThrowKeyError(asked ? "the key is protected by a passphrase" : "the text holds no readable PEM private key");
    }
    // PEM text can also hold other key types, such as EC, which could sign without an error but in
    // another scheme.
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) ThrowKeyError("the key is not an RSA key");
    return key;
}

void SignWithKey(EVP_PKEY* key, const std::string& message, std::vector<unsigned char>& signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // An RSA key signs with PKCS#1 v1.5 padding unless told otherwise.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSignUpdate(ctx.get(), message.data(), message.size()) != 1 ||
        EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1)
        ThrowKeyError("the key cannot sign");
    // The call with a null buffer only gave the largest possible size; the next one writes the
    // signature and sets its real length, hence the resize at the end. A 2048-bit key gives 256
    // bytes.
    signature.assign(length, 0);
    if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) {
        signature.clear();
        ThrowKeyError("the key cannot sign");
    }
    signature.resize(length);
}

}  // namespace

void RsaSha256Sign(const std::string& message, const std::string& privateKeyPem,
                   std::vector<unsigned char>& signature) {
    // The temporary owner lives until the end of the full expression, so the key stays valid while
    // signing.
    SignWithKey(ReadRsaKey(privateKeyPem).get(), message, signature);
}

RsaSigningKey::RsaSigningKey(std::string privateKeyPem) : m_pem(std::move(privateKeyPem)) {}

// m_key is still null if nothing was signed, which EVP_PKEY_free accepts.
RsaSigningKey::~RsaSigningKey() { EVP_PKEY_free(m_key); }

std::string RsaSigningKey::SignBase64(const std::string& message) const {
    EVP_PKEY* key;
    {
        // The lock covers only the loading, so threads can sign at the same time; once set, m_key
        // is not replaced before the destructor. If reading throws, it stays null and the next
        // call tries again.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_key == nullptr) m_key = ReadRsaKey(m_pem).release();
        key = m_key;
    }
    // A key read whole is only read from here on, which OpenSSL allows from several threads.
    std::vector<unsigned char> signature;
    SignWithKey(key, message, signature);
    return Base64Encode(signature);
}

std::string RsaSha256SignBase64(const std::string& message, const std::string& privateKeyPem) {
    std::vector<unsigned char> signature;
    RsaSha256Sign(message, privateKeyPem, signature);
    return Base64Encode(signature);
}

}  // namespace kelvane
