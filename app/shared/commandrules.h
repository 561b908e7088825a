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

std::string QualityCaption(int Position);
std::string FilesizeCaption(int64_t Bytes);
