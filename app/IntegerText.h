#pragma once

#include <QString>
#include <stdexcept>

namespace app {

class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The standard whole-number conversion: leading spaces, then one optional sign, then
// decimal digits, or hexadecimal ones after "$" or "0x"; nothing may follow, and the value
// must lie in the signed 32-bit range. Throws ConversionError
// "'<text>' is not a valid integer value" otherwise.
int StrToInt(const QString &text);

} // namespace app
