/*
 * Checks the signature that trails a file against a PEM trust-anchor file whose path is held in a
 * mutex-guarded global. dl_setup_verify_fd reads the 12-byte trailer from the file's end and takes
 * the signature length from it. It then reads the signature and the signed bytes with pread, loads
 * the anchors, and verifies with CMS, requiring SHA-256 for every signer. The trust path is copied
 * under the lock once per call, so a later set does not affect a check already running.
 */
#include "setup_sign.h"

#include "setup_limits.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex g_trustLock;
std::string g_trust; // guarded by g_trustLock

template <class T, void (*F)(T*)> struct Free
{
    void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Free<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Free<X509_STORE, X509_STORE_free>>;

// Loops pread until n bytes arrive, retrying on EINTR; a zero read (end of file) or an error
// returns false. Offsets are explicit, so the descriptor's file position is left unchanged.
bool readAt(int fd, void* buf, size_t n, off_t at)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += r;
    }
    return true;
}

StorePtr loadAnchors(const std::string& path)
{
    StorePtr store(X509_STORE_new());
    // Any load failure yields null, so the check then refuses the file.
    if (!store || X509_STORE_load_file(store.get(), path.c_str()) != 1)
        return nullptr;
    return store;
}

// Every signer must have used SHA-256.
bool sha256Only(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) < 1)
        return false;
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        X509_ALGOR* digest = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, nullptr, &digest,
                                 nullptr);
        if (!digest || OBJ_obj2nid(digest->algorithm) != NID_sha256)
            return false;
    }
    return true;
}

} // namespace

void dl_setup_set_trust(const char* pemPath)
{
    std::lock_guard<std::mutex> l(g_trustLock);
    g_trust = pemPath ? pemPath : "";
}

std::string dl_setup_trust()
{
    std::lock_guard<std::mutex> l(g_trustLock);
    return g_trust;
}

int dl_setup_verify_fd(int fd, long long* signedSize)
{
    using namespace setup_limits;
    const std::string anchors = dl_setup_trust();
    struct stat st
    {
    };
    if (anchors.empty() || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const size_t trailer = 4 + kSignMarkSize;
    const auto size = static_cast<unsigned long long>(st.st_size);
    uint8_t tail[4 + kSignMarkSize];
    if (size < trailer || !readAt(fd, tail, trailer, static_cast<off_t>(size - trailer)) ||
        std::memcmp(tail + 4, kSignMark, kSignMarkSize) != 0)
        return -1;
    const uint32_t sigLen = uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 |
                            uint32_t(tail[3]) << 24;
    if (sigLen == 0 || sigLen > kSignMaxSize || sigLen > size - trailer)
        return -1;
    // Example: a 1000-byte file with sigLen 300 leaves content = 1000 - 12 - 300 = 688 signed
    // bytes at offset 0, with the signature at offset 688.
    const unsigned long long content = size - trailer - sigLen;
    std::vector<uint8_t> sig(sigLen);
    std::vector<uint8_t> data(static_cast<size_t>(content));
    if (!readAt(fd, sig.data(), sigLen, static_cast<off_t>(content)) ||
        (content && !readAt(fd, data.data(), data.size(), 0)))
        return -1;

    StorePtr store = loadAnchors(anchors);
    BioPtr sigBio(BIO_new_mem_buf(sig.data(), static_cast<int>(sig.size())));
    static const uint8_t kEmpty = 0;
    // An empty vector's data() may be null, so an empty signed part points at a static byte
    // instead.
    BioPtr dataBio(BIO_new_mem_buf(content ? data.data() : &kEmpty, static_cast<int>(data.size())));
    if (!store || !sigBio || !dataBio)
        return -1;
    CmsPtr cms(d2i_CMS_bio(sigBio.get(), nullptr));
    const bool ok =
        cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed && sha256Only(cms.get()) &&
        CMS_verify(cms.get(), nullptr, store.get(), dataBio.get(), nullptr, CMS_BINARY) == 1;
    // Clears this thread's OpenSSL error queue whatever the outcome, so failures here leave
    // nothing behind for later OpenSSL callers.
    ERR_clear_error();
    if (!ok)
        return -1;
    if (signedSize)
        *signedSize = static_cast<long long>(content);
    return 0;
}
