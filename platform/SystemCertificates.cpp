/*
 * Copies the certificates of the Windows ROOT store into one PEM text, one block after another; on
 * other systems, or when the store cannot be opened, the text is empty.
 */
#include "platform/SystemCertificates.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

namespace platform {

#ifdef _WIN32

std::string systemRootCertificatesPem()
{
    std::string bundle;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return bundle;
    PCCERT_CONTEXT certificate = nullptr;
    // Each call frees the context passed in, so neither a skipped certificate nor the loop's end
    // needs a release.
    while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        DWORD size = 0;
        if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
            continue;
        }
        std::string pem(size, '\0');
        if (!CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, pem.data(), &size)) {
            continue;
        }
        // The measuring call counted the terminating null; the second call set size without it.
        pem.resize(size);
        bundle += pem;
    }
    CertCloseStore(store, 0);
    return bundle;
}

#else

std::string systemRootCertificatesPem()
{
    return {};
}

#endif

} // namespace platform
