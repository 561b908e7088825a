#include "colour/colour.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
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

namespace {

// sRGB's white (D65) and primaries, as the standard gives them.
const cmsCIExyY SrgbWhite = {0.3127, 0.3290, 1.0};
const cmsCIExyYTRIPLE SrgbPrimaries = {
    {0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};

cmsHPROFILE LinearSrgbProfile()
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    if (!linear)
        return nullptr;
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&SrgbWhite, &SrgbPrimaries, curves);
    cmsFreeToneCurve(linear);
    return profile;
}

// How libjxl converts a tagged picture for butteraugli: floats in and out, the intent of its
// linear sRGB (relative colorimetric), black point compensation, and the precise precalculation.
constexpr cmsUInt32Number LinearFlags =
    cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_HIGHRESPRECALC;

// The light of one colour of bytes through the transform.
void LightOf(cmsHTRANSFORM t, int red, int green, int blue, float* light)
{
    const float in[3] = {float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f};
    cmsDoTransform(t, in, light, 1);
}

// The black's light and each channel's levels' light above it, when these add up to every
// colour's light (checked on a grid of colours against the transform, to a millionth of the
// white); else empty. Per pixel this is nine look-ups instead of a pass through the curves
// (a power function for each channel of each pixel), some 50 times faster, which keeps a tagged
// picture's analysis about as fast as an sRGB one's.
std::vector<float> LevelTables(cmsHTRANSFORM t)
{
    std::vector<float> levels(3 + 3 * 256 * 3);
    LightOf(t, 0, 0, 0, levels.data());
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            float* at = levels.data() + 3 + (size_t(c) * 256 + size_t(v)) * 3;
            LightOf(t, c == 0 ? v : 0, c == 1 ? v : 0, c == 2 ? v : 0, at);
            for (int k = 0; k < 3; ++k)
                at[k] -= levels[size_t(k)];
        }
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 17) {
                float light[3];
                LightOf(t, r, g, b, light);
                const int bytes[3] = {r, g, b};
                for (int k = 0; k < 3; ++k) {
                    float sum = levels[size_t(k)];
                    for (int c = 0; c < 3; ++c)
                        sum += levels[3 + (size_t(c) * 256 + size_t(bytes[c])) * 3 + size_t(k)];
                    if (!(std::fabs(sum - light[k]) <= 1e-6f))
                        return {};
                }
            }
    return levels;
}

}  // namespace

bool ShowsAsSrgb(const TICCProfile& Profile)
{
    const TProfile in(Profile);
    if (!in.handle || cmsGetColorSpace(in.handle) != cmsSigRgbData)
        return false;
    const TProfile srgb(cmsCreate_sRGBProfile());
    cmsHTRANSFORM t = cmsCreateTransform(in.handle, TYPE_RGB_DBL, srgb.handle, TYPE_RGB_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (!t)
        return false;
    constexpr int Steps = 8;  // a 9 x 9 x 9 grid, the corners and the greys among it
    bool same = true;
    for (int r = 0; same && r <= Steps; ++r)
        for (int g = 0; same && g <= Steps; ++g)
            for (int b = 0; same && b <= Steps; ++b) {
                const double colour[3] = {double(r) / Steps, double(g) / Steps, double(b) / Steps};
                double shown[3] = {};
                cmsDoTransform(t, colour, shown, 1);
                for (int c = 0; c < 3; ++c)
                    same = same && std::fabs(shown[c] - colour[c]) <= 1.0 / 255;
            }
    cmsDeleteTransform(t);
    return same;
}

std::shared_ptr<const TLinearSrgb> TLinearSrgb::Make(const TICCProfile& Profile)
{
    const TProfile in(Profile);
    if (!in.handle || cmsGetColorSpace(in.handle) != cmsSigRgbData)
        return nullptr;
    const TProfile out(LinearSrgbProfile());
    if (!out.handle)
        return nullptr;
    cmsHTRANSFORM t = cmsCreateTransform(in.handle, TYPE_RGB_FLT, out.handle, TYPE_RGB_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, LinearFlags);
    if (!t)
        return nullptr;
    std::shared_ptr<TLinearSrgb> made(new TLinearSrgb);
    made->transform_ = t;
    made->levels_ = LevelTables(t);
    return made;
}

TLinearSrgb::~TLinearSrgb()
{
    if (transform_)
        cmsDeleteTransform(cmsHTRANSFORM(transform_));
}

void TLinearSrgb::Convert(const uint8_t* Rgb, float* Linear, int Width) const
{
    if (!levels_.empty()) {
        const float* black = levels_.data();
        const float* red = black + 3;
        const float* green = red + 256 * 3;
        const float* blue = green + 256 * 3;
        for (int x = 0; x < Width; ++x) {
            const float* r = red + 3 * size_t(Rgb[3 * x]);
            const float* g = green + 3 * size_t(Rgb[3 * x + 1]);
            const float* b = blue + 3 * size_t(Rgb[3 * x + 2]);
            float* out = Linear + 3 * size_t(x);
            for (int k = 0; k < 3; ++k)
                out[k] = black[k] + r[k] + g[k] + b[k];
        }
        return;
    }
    // The bytes as libjxl gives them to the transform, value / 255, a chunk at a time.
    constexpr int Chunk = 1024;
    float in[3 * Chunk];
    for (int x = 0; x < Width; x += Chunk) {
        const int n = std::min(Chunk, Width - x);
        for (int i = 0; i < 3 * n; ++i)
            in[i] = float(Rgb[3 * x + i]) / 255.0f;
        cmsDoTransform(cmsHTRANSFORM(transform_), in, Linear + 3 * size_t(x), cmsUInt32Number(n));
    }
}
