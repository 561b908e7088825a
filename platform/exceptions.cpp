#include "platform/exceptions.h"

#include <cerrno>
#include <new>

namespace Errors {

void RaiseAssignError(const char* sourceClass, const char* destClass)
{
    throw EConvertError(std::string("Cannot assign a ") + (sourceClass ? sourceClass : "nil") +
                        " to a " + (destClass ? destClass : "nil"));
}

void RaiseOutOfMemory() { throw EOutOfMemory(OutOfMemory); }

void RaiseInvalidBitmap() { throw EInvalidGraphic(InvalidBitmap); }

std::string FailureText(const std::exception& Failure)
{
    if (dynamic_cast<const std::bad_alloc*>(&Failure))
        return OutOfMemory;
    return Failure.what();
}

EInOutError InOutError(int code)
{
    const char* text = nullptr;
    switch (code) {
    case 2:
        text = "File not found";
        break;
    case 3:
        text = "Invalid filename";
        break;
    case 4:
        text = "Too many open files";
        break;
    case 5:
        text = "File access denied";
        break;
    case 100:
        text = "Read beyond end of file";
        break;
    case 101:
        text = "Disk full";
        break;
    case 106:
        text = "Invalid numeric input";
        break;
    default:
        break;
    }
    if (text)
        return EInOutError(code, text);
    return EInOutError(code, "I/O error " + std::to_string(code));
}

EInOutError InOutErrorFromErrno(int systemError)
{
    // The file routines speak in the run-time library's numbers; map the POSIX causes that
    // have a counterpart onto them, and keep any other number as it is.
    switch (systemError) {
    case ENOENT:
        return InOutError(2);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return InOutError(3);
    case EMFILE:
    case ENFILE:
        return InOutError(4);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
        return InOutError(5);
    case ENOSPC:
    case EDQUOT:
        return InOutError(101);
    // Not through InOutError(): a raw errno such as EIO (5) must not read as a library code.
    default:
        return EInOutError(systemError, "I/O error " + std::to_string(systemError));
    }
}

}  // namespace Errors
