#pragma once

#include <QString>
#include <stdexcept>

namespace app {

class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a typed number into a signed 32-bit value: spaces may come first, then at most one
// "+" or "-", then decimal digits, or hexadecimal ones after "$" or "0x". The text must end
// with its last digit and the value must fit; otherwise ConversionError
// "'<text>' is not a valid integer value", quoting the text as typed.
int StrToInt(const QString &text);

} // namespace app
