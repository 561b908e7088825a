// The preview's scratch file. It lives in a folder of the user's own (mode 0700) so that nobody
// else can plant a link there and have the preview write through it, and it is kept after the
// program ends. Every preview rewrites it; a lock held from the write to the size read-out keeps
// two running copies from reading each other's half-written bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The folder that holds the file: the per-user cache folder of the program. Tests may point it
// elsewhere; an empty name restores the real one.
std::string TemporaryFolder();
void SetTemporaryFolderForTesting(const std::string& folder);

// Makes sure the folder exists, belongs to this user and is closed to others; returns the full
// name of the scratch file. Fails with EFCreateError "Cannot create file %s" for that name.
std::string PrepareTemporaryFile();

// An exclusive lock on the scratch file for the life of the object, taken before the file is
// rewritten. Fails like PrepareTemporaryFile when the file can't be opened or locked.
class TTemporaryFileLock {
public:
    explicit TTemporaryFileLock(const std::string& fileName);
    ~TTemporaryFileLock();
    TTemporaryFileLock(const TTemporaryFileLock&) = delete;
    TTemporaryFileLock& operator=(const TTemporaryFileLock&) = delete;

private:
    int fd_ = -1;
};

// The size read-out: opens the existing file for reading and writing, takes its size in bytes
// and hands it to show before closing (a failure to close comes after show has run). Failures
// raise EInOutError with the file routines' texts ("File not found", "File access denied", ...,
// "I/O error %d"); the file is closed on every path.
void MeasureFile(const std::string& fileName, const std::function<void(int64_t)>& show);
