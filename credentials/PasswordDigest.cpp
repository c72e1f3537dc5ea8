#include "credentials/PasswordDigest.h"

#include <QCryptographicHash>

namespace credentials {

QString PasswordDigest(const QString &password)
{
    // toUtf8() writes an unpaired surrogate as "?": the same bytes every time.
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace credentials
