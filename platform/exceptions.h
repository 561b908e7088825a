// The exception hierarchy of the platform layer. Every failure in the program is raised as one
// of these, each carrying the exact message the user sees; nothing is reported by return codes.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

#define PELORANT_EXCEPTION(Name, Base)                                                             \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* ClassName() const noexcept override { return #Name; }                          \
    }

// Raised to cancel an operation silently; the application's handler never shows it.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EAbort"; }
};

PELORANT_EXCEPTION(EConvertError, Exception);
PELORANT_EXCEPTION(EStreamError, Exception);
PELORANT_EXCEPTION(EFilerError, EStreamError);
PELORANT_EXCEPTION(EReadError, EFilerError);
PELORANT_EXCEPTION(EWriteError, EFilerError);
PELORANT_EXCEPTION(EFileStreamError, EStreamError);
PELORANT_EXCEPTION(EFOpenError, EFileStreamError);
PELORANT_EXCEPTION(EFCreateError, EFileStreamError);
PELORANT_EXCEPTION(EOutOfMemory, Exception);
PELORANT_EXCEPTION(EInvalidGraphic, Exception);
PELORANT_EXCEPTION(EInvalidGraphicOperation, Exception);

// The run-time library's I/O error: carries the system error number it was made from.
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, std::string message)
        : Exception(std::move(message)), ErrorCode(errorCode)
    {}
    const char* ClassName() const noexcept override { return "EInOutError"; }
    int ErrorCode;
};

#undef PELORANT_EXCEPTION

// Factories with the platform's exact texts.
namespace Errors {
inline const char* const StreamReadError = "Stream read error";
inline const char* const StreamWriteError = "Stream write error";
inline const char* const MemoryStreamError = "Out of memory while expanding memory stream";
inline const char* const OutOfMemory = "Out of memory";
inline const char* const InvalidBitmap = "Bitmap image is not valid";

// "Cannot assign a %s to a %s"; a null class name is written "nil".
[[noreturn]] void RaiseAssignError(const char* sourceClass, const char* destClass);
[[noreturn]] void RaiseOutOfMemory();
[[noreturn]] void RaiseInvalidBitmap();
// The words a failure is reported in: the exception's own, and "Out of memory" for an
// allocation that failed anywhere (the standard library's std::bad_alloc names only its type).
std::string FailureText(const std::exception& Failure);

// EInOutError for a system error number (errno), with the file routines' texts:
// "File not found", "Invalid filename", "Too many open files", "File access denied",
// "Read beyond end of file", "Disk full", "Invalid numeric input", else "I/O error %d".
EInOutError InOutErrorFromErrno(int systemError);
// The same, for the run-time library's own numbers (2, 3, 4, 5, 100, 101, 106, ...).
EInOutError InOutError(int code);
}  // namespace Errors
