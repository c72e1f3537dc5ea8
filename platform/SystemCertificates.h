#pragma once

#include <string>

namespace platform {

// The certificates the system trusts as roots, as one PEM bundle (the current user's
// "Trusted Root Certification Authorities", which take in the machine's). On Windows
// only: elsewhere TLS libraries read the system's bundle themselves, and this is empty.
// A certificate the system cannot export is left out.
std::string systemRootCertificatesPem();

} // namespace platform
