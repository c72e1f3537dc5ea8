#pragma once

#include <QString>
#include <stdexcept>

namespace db {

// The one error of the data-access layer: the message as the server, libpq or the
// layer gave it, and the SQLSTATE where the server sent one.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString &message, QString sqlState = {})
        : std::runtime_error(message.toStdString()), message_(message), sqlState_(std::move(sqlState))
    {
    }

    const QString &message() const noexcept { return message_; }
    const QString &sqlState() const noexcept { return sqlState_; }

private:
    QString message_;
    QString sqlState_;
};

} // namespace db
