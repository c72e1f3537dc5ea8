#pragma once

#include <stdexcept>

namespace rates {

// A failure of the rate import: fetching, parsing or writing back the document.
class RateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace rates
