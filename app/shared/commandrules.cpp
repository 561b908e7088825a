#include "app/shared/commandrules.h"

#include <QString>

bool IsBitmapFileName(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    const std::string last = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    const size_t dot = last.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    return QString::fromStdString(last.substr(dot)).toUpper() == QLatin1String(".BMP");
}

uint8_t ScaleStepFromItemIndex(int ItemIndex)
{
    return ItemIndex >= 0 && ItemIndex <= 3 ? uint8_t(ItemIndex) : 0;
}

std::string QualityCaption(int Position) { return "Quality : " + std::to_string(Position); }

std::string FilesizeCaption(int64_t Bytes) { return "Filesize : " + std::to_string(Bytes); }
