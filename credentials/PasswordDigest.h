#pragma once

#include <QString>

namespace credentials {

// SHA-256 over the password's UTF-8 encoding, written as 64 lowercase hex digits. The text
// goes in exactly as typed: a space, a capital or an accent gives another result.
QString PasswordDigest(const QString &password);

} // namespace credentials
