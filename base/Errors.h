#pragma once
// The project's exception hierarchy. File and format code throws these with the
// program's fixed texts; callers that read optional data catch EKestrovaError.

#include <stdexcept>
#include <string>

namespace kestrova {

class EKestrovaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An integer conversion or index left its range (raised instead of wrapping).
class ERangeError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// Division by zero in a conversion (sampling rate or millivolt value of 0, ...).
class EZeroDivide : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// Ring and list indexes outside what is held.
class EListError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// Stream read, write, seek and open failures.
class EStreamError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Text that cannot be decoded or encoded.
class EEncodingError : public EKestrovaError {
public:
    using EKestrovaError::EKestrovaError;
};

// A call of an operation that a class does not provide.
class EAbstractError : public EKestrovaError {
public:
    EAbstractError() : EKestrovaError("Abstract Error") {}
};

// Fills a fixed message text's "%d" (integer) and "%s" (text) places in order; the few
// parameterised messages use no other.
std::string FormatText(const std::string& pattern, std::initializer_list<std::string> args);

} // namespace kestrova
