#pragma once

#include <QString>

namespace credentials {

// The 64-character lowercase hexadecimal SHA-256 of the password's UTF-8 bytes. Every
// character counts; nothing is trimmed, folded or normalised.
QString PasswordDigest(const QString &password);

} // namespace credentials
