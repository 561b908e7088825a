#include "colour/colour.h"

#include <lcms2.h>

#include <fstream>
#include <iterator>

namespace {

// LittleCMS reports a damaged profile through this hook; the caller sees a null handle and says
// so in its own words, so the library's text goes nowhere.
void Silent(cmsContext, cmsUInt32Number, const char*) {}

struct TProfile {
    explicit TProfile(const TICCProfile& bytes)
    {
        static const bool quiet = (cmsSetLogErrorHandler(Silent), true);
        (void)quiet;
        if (!bytes.empty() && bytes.size() < (1u << 31))
            handle = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    }
    explicit TProfile(cmsHPROFILE h) : handle(h) {}
    ~TProfile()
    {
        if (handle)
            cmsCloseProfile(handle);
    }
    TProfile(const TProfile&) = delete;
    TProfile& operator=(const TProfile&) = delete;
    cmsHPROFILE handle = nullptr;
};

TICCProfile Saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return {};
    TICCProfile bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

const char* const StandardCmykPath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

}  // namespace

TProfileSpace ProfileSpace(const TICCProfile& Profile)
{
    const TProfile p(Profile);
    if (!p.handle)
        return TProfileSpace::None;
    switch (cmsGetColorSpace(p.handle)) {
    case cmsSigRgbData:
        return TProfileSpace::Rgb;
    case cmsSigGrayData:
        return TProfileSpace::Gray;
    case cmsSigCmykData:
        return TProfileSpace::Cmyk;
    default:
        return TProfileSpace::Other;
    }
}

std::string ProfileDescription(const TICCProfile& Profile)
{
    const TProfile p(Profile);
    if (!p.handle)
        return "";
    char text[256] = {};
    if (cmsGetProfileInfoASCII(p.handle, cmsInfoDescription, "en", "US", text, sizeof text) == 0)
        return "";
    return text;
}

const TICCProfile& StandardCmykProfile()
{
    static const TICCProfile profile = [] {
        std::ifstream in(StandardCmykPath, std::ios::binary);
        TICCProfile bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return ProfileSpace(bytes) == TProfileSpace::Cmyk ? bytes : TICCProfile{};
    }();
    return profile;
}

const char* StandardCmykProfileName() { return StandardCmykPath; }

std::unique_ptr<TCmykToSrgb> TCmykToSrgb::Make(const TICCProfile& Profile, bool Inverted)
{
    const TProfile in(Profile);
    if (!in.handle || cmsGetColorSpace(in.handle) != cmsSigCmykData)
        return nullptr;
    const TProfile out(cmsCreate_sRGBProfile());
    const cmsUInt32Number format = Inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
    cmsHTRANSFORM t =
        cmsCreateTransform(in.handle, format, out.handle, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    if (!t)
        return nullptr;
    std::unique_ptr<TCmykToSrgb> made(new TCmykToSrgb);
    made->transform_ = t;
    return made;
}

TCmykToSrgb::~TCmykToSrgb()
{
    if (transform_)
        cmsDeleteTransform(cmsHTRANSFORM(transform_));
}

void TCmykToSrgb::Convert(const uint8_t* Cmyk, uint8_t* Bgr, int Width) const
{
    cmsDoTransform(cmsHTRANSFORM(transform_), Cmyk, Bgr, cmsUInt32Number(Width));
}

TICCProfile GrayProfileFromRgb(const TICCProfile& Profile)
{
    const TProfile rgb(Profile);
    if (!rgb.handle || cmsGetColorSpace(rgb.handle) != cmsSigRgbData)
        return {};
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(rgb.handle, cmsSigGreenTRCTag));
    if (!curve)
        return {};
    const TProfile grey(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    if (!grey.handle)
        return {};
    const std::string from = ProfileDescription(Profile);
    if (cmsMLU* text = cmsMLUalloc(nullptr, 1)) {
        const std::string description = "Grey" + (from.empty() ? "" : " of " + from);
        cmsMLUsetASCII(text, "en", "US", description.c_str());
        cmsWriteTag(grey.handle, cmsSigProfileDescriptionTag, text);
        cmsMLUfree(text);
    }
    return Saved(grey.handle);
}
