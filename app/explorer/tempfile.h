// The preview's scratch file. It lives in a folder of the user's own (mode 0700) so that nobody
// else can plant a link there and have the preview write through it, and it is kept after the
// program ends. Every preview rewrites it; a lock held from the write to the size read-out keeps
// two running copies from reading each other's half-written bytes, and the write, the read-back
// and the read-out all go through the one locked descriptor, so a file removed or replaced by
// its name meanwhile can't mix another copy's bytes into this one's preview.
#pragma once

#include "platform/streams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The folder that holds the file: "pelorant" in the per-user cache folder ($XDG_CACHE_HOME when
// it is an absolute name, else $HOME/.cache); empty when there is neither. Tests may point it
// elsewhere; an empty name restores the real one.
std::string TemporaryFolder();
void SetTemporaryFolderForTesting(const std::string& folder);

// Makes sure the folder exists, belongs to this user and is closed to others; returns the full
// name of the scratch file. Fails with EFCreateError "Cannot create file %s" for that name
// ("temp.jpg" alone when there is no folder of the user's own).
std::string PrepareTemporaryFile();

// How long a preview waits for another running copy to let go of the file before it gives up.
inline constexpr int TemporaryFileLockWaitMilliseconds = 3000;

// An exclusive lock on the scratch file for the life of the object, taken before the file is
// rewritten. Only a regular file of this user with no other name is used: anything else found
// under the name (another user's file, a hard link, a link, a file we may not write) is removed
// and a new file is created exclusively. Fails like PrepareTemporaryFile when the file can't be
// opened, or with EFCreateError "Another running copy of the program holds the preview file %s"
// when the lock isn't free within TemporaryFileLockWaitMilliseconds.
class TTemporaryFileLock {
public:
    explicit TTemporaryFileLock(const std::string& fileName);
    ~TTemporaryFileLock();
    TTemporaryFileLock(const TTemporaryFileLock&) = delete;
    TTemporaryFileLock& operator=(const TTemporaryFileLock&) = delete;

    // The locked file emptied, positioned at its start, for the preview's write.
    TStream& Rewrite();
    // The locked file positioned at its start, for the read-back.
    TStream& Reread();
    // The size read-out of the locked file, with MeasureFile's errors.
    void Measure(const std::function<void(int64_t)>& show);

private:
    std::string fileName_;
    int fd_ = -1;
    std::unique_ptr<THandleStream> stream_;
};

// The size read-out by name: opens the existing file for reading and writing, takes its size in
// bytes and hands it to show before closing (a failure to close comes after show has run).
// Failures raise EInOutError with the file routines' texts ("File not found", "File access
// denied", ..., "I/O error %d"); the file is closed on every path.
void MeasureFile(const std::string& fileName, const std::function<void(int64_t)>& show);
