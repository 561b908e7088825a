// The rules of the commands that need no window: how a source file is read, which reduction a
// Scale item stands for, and the read-outs' texts.
#pragma once

#include <cstdint>
#include <string>

// True when the extension of the name's last component (from its last ".") upper-cases to
// ".BMP": such a file is read as a Windows bitmap, any other as JPEG data.
bool IsBitmapFileName(const std::string& FileName);

// The ScaleStep for a Scale item: 0 "100%", 1 "50%", 2 "25%", 3 "12.5%"; any other index 0.
uint8_t ScaleStepFromItemIndex(int ItemIndex);

// The name Save As proposes for a picture opened from Source and saved at Quality: the source's
// name without its extension, "-q" and the quality, ".jpg" ("photo-q71.jpg"), in Folder (the
// source's own folder when Folder is empty). A source name that already ends in "-q" and a
// number (a file saved so before) has that ending replaced, not repeated.
std::string ProposedSaveName(const std::string& Source, int Quality, const std::string& Folder);

std::string QualityCaption(int Position);
std::string FilesizeCaption(int64_t Bytes);
