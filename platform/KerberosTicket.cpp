/*
 * Asks the system's security library for the current user's default outgoing Kerberos credentials
 * and reports whose they are. Windows goes through SSPI; elsewhere GSSAPI is loaded at run time,
 * which also gives the time left and tells an expired ticket from a held one. In both versions a
 * failure becomes text in the ticket's detail, and status is set to Held only after the
 * credentials were obtained. What the system allocates, such as handles, names and buffers, is
 * released before returning.
 */
#include "platform/KerberosTicket.h"

#include <cstdio>
#include <type_traits>
#include <utility>

#ifdef _WIN32
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
#include <security.h>
#include <sspi.h>
#else
#include <dlfcn.h>
#include <gssapi/gssapi.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {

std::string utf8(const wchar_t *text)
{
    if (!text || !*text)
        return {};
    // With length -1 the size counts the terminating zero: "anna" gives 5, and the string is made
    // 4 long. The second call writes all 5, its zero landing on the string's own terminator. A
    // failed conversion gives size 0 and an empty string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string converted(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    return converted;
}

} // namespace

KerberosTicket kerberosTicket()
{
    KerberosTicket ticket;
    CredHandle credentials;
    TimeStamp expiry;
    // An array rather than a literal, because the function takes a pointer to non-const text.
    wchar_t package[] = L"Kerberos";
    // No principal is named, so these are the credentials of the logon the program runs under;
    // outbound means for logging in to others.
    const SECURITY_STATUS acquired = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, nullptr,
                                                               nullptr, nullptr, &credentials, &expiry);
    if (acquired != SEC_E_OK) {
        char status[16];
        std::snprintf(status, sizeof status, "%08lX", static_cast<unsigned long>(acquired));
        ticket.detail = std::string("SSPI's Kerberos package gives no credentials for this logon (status 0x") + status + ")";
        return ticket;
    }
    SecPkgCredentials_NamesW names{};
    // The name is extra: if it cannot be read, the ticket still counts as held and detail says so.
    // SSPI allocates the text, hence FreeContextBuffer.
    if (QueryCredentialsAttributesW(&credentials, SECPKG_CRED_ATTR_NAMES, &names) == SEC_E_OK && names.sUserName) {
        ticket.principal = utf8(names.sUserName);
        FreeContextBuffer(names.sUserName);
    }
    FreeCredentialsHandle(&credentials);
    ticket.status = KerberosTicket::Status::Held;
    if (ticket.principal.empty())
        ticket.detail = "SSPI does not say for whom";
    return ticket;
}

#else

namespace {

// The few GSSAPI calls needed, from the library libpq itself is linked with.
struct Gss {
    // Each pointer takes its type from the header's declaration, which decltype reads without
    // linking the library.
    decltype(&::gss_acquire_cred) acquire = nullptr;
    decltype(&::gss_inquire_cred) inquire = nullptr;
    decltype(&::gss_display_name) displayName = nullptr;
    decltype(&::gss_display_status) displayStatus = nullptr;
    decltype(&::gss_release_name) releaseName = nullptr;
    decltype(&::gss_release_cred) releaseCred = nullptr;
    decltype(&::gss_release_buffer) releaseBuffer = nullptr;
    // Empty when every function was found. Otherwise pointers may be null, so it must be checked
    // before any call.
    std::string problem;
};

const Gss &gss()
{
    // The outcome is kept for the life of the process, a failure too: a library installed later is
    // seen only after a restart. The handle is never closed, so the pointers stay valid.
    static const Gss loaded = [] {
        Gss functions;
        void *library = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char *why = ::dlerror();
            functions.problem = std::string("libgssapi_krb5.so.2 cannot be loaded: ") + (why ? why : "unknown reason");
            return functions;
        }
        // Goes on after a missing function but keeps only the first one's name in problem.
        auto take = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            if (!function && functions.problem.empty())
                functions.problem = std::string("libgssapi_krb5.so.2 lacks ") + name;
        };
        take(functions.acquire, "gss_acquire_cred");
        take(functions.inquire, "gss_inquire_cred");
        take(functions.displayName, "gss_display_name");
        take(functions.displayStatus, "gss_display_status");
        take(functions.releaseName, "gss_release_name");
        take(functions.releaseCred, "gss_release_cred");
        take(functions.releaseBuffer, "gss_release_buffer");
        return functions;
    }();
    return loaded;
}

// The library's own words for a failure: the mechanism's (minor) ones, as libpq shows them.
std::string statusText(const Gss &g, OM_uint32 major, OM_uint32 minor)
{
    std::string text;
    // The minor code comes first, being the more specific. The major one is used only if that gave
    // no text: with minor 0 the first round is skipped and the major code's words are returned.
    for (const auto &[code, type] : {std::pair{minor, GSS_C_MECH_CODE}, std::pair{major, GSS_C_GSS_CODE}}) {
        if (code == 0 || !text.empty())
            continue;
        OM_uint32 context = 0;
        // Each call gives one message and leaves context non-zero while more follow; they are
        // joined by semicolons. It must start at 0 for each code.
        do {
            OM_uint32 ignored = 0;
            gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
            if (GSS_ERROR(g.displayStatus(&ignored, code, type, GSS_C_NO_OID, &context, &message)))
                break;
            if (!text.empty())
                text += "; ";
            text.append(static_cast<const char *>(message.value), message.length);
            g.releaseBuffer(&ignored, &message);
        } while (context != 0);
    }
    return text.empty() ? std::string("no usable credentials") : text;
}

} // namespace

KerberosTicket kerberosTicket()
{
    KerberosTicket ticket;
    const Gss &g = gss();
    if (!g.problem.empty()) {
        ticket.status = KerberosTicket::Status::Unavailable;
        ticket.detail = g.problem;
        return ticket;
    }
    OM_uint32 minor = 0;
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    // No name means the default principal, and GSS_C_INITIATE asks for credentials to log in with,
    // not to accept logins.
    const OM_uint32 major = g.acquire(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE,
                                      &credentials, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        ticket.detail = statusText(g, major, minor);
        return ticket;
    }
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 lifetime = 0;
    // Acquired credentials may have run out already, so the lifetime decides below whether they
    // count as held.
    const OM_uint32 inquired = g.inquire(&minor, credentials, &name, &lifetime, nullptr, nullptr);
    if (GSS_ERROR(inquired)) {
        ticket.detail = statusText(g, inquired, minor);
    } else {
        gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
        OM_uint32 ignored = 0;
        if (!GSS_ERROR(g.displayName(&ignored, name, &shown, nullptr))) {
            // The length is passed along because a GSSAPI buffer need not end in a zero.
            ticket.principal.assign(static_cast<const char *>(shown.value), shown.length);
            g.releaseBuffer(&ignored, &shown);
        }
        g.releaseName(&ignored, &name);
        // An expired ticket keeps its principal but not the status Held. Otherwise 3600 gives 3600
        // seconds left, and a lifetime without end gives -1.
        if (lifetime == 0) {
            ticket.detail = "the ticket of " + ticket.principal + " has expired";
        } else {
            ticket.status = KerberosTicket::Status::Held;
            ticket.secondsLeft = lifetime == GSS_C_INDEFINITE ? -1 : long(lifetime);
        }
    }
    OM_uint32 ignored = 0;
    // Reached whether or not the inquiry succeeded, so the credentials are released either way.
    g.releaseCred(&ignored, &credentials);
    return ticket;
}

#endif

} // namespace platform
