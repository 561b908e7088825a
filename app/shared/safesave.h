// Saving a picture over a file without ever destroying it: the picture is compressed in memory
// first, then the bytes go to a new file in the same folder, which replaces the target only once
// every byte is written. The folder is opened once and every step goes through it (openat,
// linkat, renameat), so that no folder or link put under a name of the path mid-save can send a
// write elsewhere. A failed compression or write leaves an existing file exactly as it
// was, and a save killed on the way leaves no file of its own behind (or, on a file system
// without unnamed files, one hidden ".pelorant-XXXXXX" that the next save beside it removes).
#pragma once

#include "platform/graphics.h"

#include <string>

// Writes Graphic's stream form to FileName, replacing an existing file without a question (its
// permissions are kept, and when run by root its owner and group too). Fails with EFCreateError
// "Cannot create file %s" when the file can't be made or replaced, with EWriteError "Stream write
// error" when the bytes can't all be written, or with whatever the graphic raises while producing
// them. A link at FileName is followed and stays; run by root, a link made by another user is
// refused instead ("Cannot create file %s: it is a link of another user, ...") and nothing is
// written. Run by root, a link on the way in a folder another user can change is refused too
// ("Cannot create file %s: the folder ... on the way is a link in a folder another user can
// change, ...").
void SaveReplacingFile(TGraphic& Graphic, const std::string& FileName);
