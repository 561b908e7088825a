#include "app/shared/commandrules.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>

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

std::string ProposedSaveName(const std::string& Source, int Quality, const std::string& Folder)
{
    const std::filesystem::path source(Source);
    std::string stem = source.stem().string();
    const size_t mark = stem.rfind("-q");
    if (mark != std::string::npos && mark + 2 < stem.size() &&
        std::all_of(stem.begin() + long(mark) + 2, stem.end(),
                    [](unsigned char c) { return std::isdigit(c); }))
        stem.erase(mark);
    if (stem.empty())
        stem = "picture";
    const std::filesystem::path folder =
        Folder.empty() ? source.parent_path() : std::filesystem::path(Folder);
    return (folder / (stem + "-q" + std::to_string(Quality) + ".jpg")).string();
}
