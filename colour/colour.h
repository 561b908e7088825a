// Colour management: what an ICC profile describes, CMYK pictures turned into sRGB through their
// profile, profiles made to fit a file with other components, and the colours of an RGB profile
// in linear light for the analysis. The engine is LittleCMS 2;
// nothing of it shows here. Every profile comes from a file the user opened and may be damaged or
// hostile: one LittleCMS will not parse is "unknown", never a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using TICCProfile = std::vector<uint8_t>;

enum class TProfileSpace { None, Rgb, Gray, Cmyk, Other };

// The colour space of the profile's device side; None for an empty or unreadable profile.
TProfileSpace ProfileSpace(const TICCProfile& Profile);
// The profile's own description ("Adobe RGB (1998)"); empty when it has none.
std::string ProfileDescription(const TICCProfile& Profile);

// The standard CMYK profile used for a CMYK picture that carries none: the one Debian's
// libgs-common installs. Empty when it is not there.
const TICCProfile& StandardCmykProfile();
// Where StandardCmykProfile comes from, for the note that says it was used.
const char* StandardCmykProfileName();

// Turns rows of CMYK (4 bytes a pixel) into rows of blue, green, red in sRGB through a CMYK
// profile, with the perceptual intent. Inverted: the inks are stored as 255 - ink, as Adobe
// applications write them (a file with an Adobe segment). Thread-safe once made.
class TCmykToSrgb {
public:
    // Null when the profile is not a CMYK profile LittleCMS can use.
    static std::unique_ptr<TCmykToSrgb> Make(const TICCProfile& Profile, bool Inverted);
    ~TCmykToSrgb();
    TCmykToSrgb(const TCmykToSrgb&) = delete;
    TCmykToSrgb& operator=(const TCmykToSrgb&) = delete;
    void Convert(const uint8_t* Cmyk, uint8_t* Bgr, int Width) const;

private:
    TCmykToSrgb() = default;
    void* transform_ = nullptr;
};

// A grey profile with the tone curve of an RGB profile's green channel and the standard white, for
// a grey file made from an RGB picture: a colour managed reader then shows its greys with the
// source's tone response. Empty when the RGB profile has no usable curve.
TICCProfile GrayProfileFromRgb(const TICCProfile& Profile);

// Whether an RGB profile shows its colours as sRGB does: every colour of a grid over the cube
// comes out within a level (of 8 bits) of the same values in sRGB, which the profiles people
// call sRGB differ by among themselves (their colorants are rounded differently). A picture in
// such a profile (most cameras tag theirs so) is measured as sRGB, with no conversion. False for
// any other profile and for bytes that are no usable profile.
bool ShowsAsSrgb(const TICCProfile& Profile);

// Turns rows of red, green, blue bytes in an RGB profile into linear light with sRGB's primaries
// and white (D65), 1.0 for the profile's white: the space butteraugli measures in. The conversion
// is LittleCMS's with floats on both sides, relative colorimetric with black point compensation,
// as libjxl converts a tagged picture for its own butteraugli tool, so the figures agree with it.
// Colours outside sRGB's gamut (a saturated Adobe RGB or Display P3 green) are not clipped: they
// come out below 0 or above 1, as they do in libjxl, and butteraugli's own model clamps what it
// must where the light is mixed into its channels; clipping here would make two different
// saturated colours the same and hide the damage done to them. Thread-safe once made.
class TLinearSrgb {
public:
    // Null when the profile is not an RGB profile LittleCMS can use.
    static std::shared_ptr<const TLinearSrgb> Make(const TICCProfile& Profile);
    ~TLinearSrgb();
    TLinearSrgb(const TLinearSrgb&) = delete;
    TLinearSrgb& operator=(const TLinearSrgb&) = delete;
    // Width pixels of red, green, blue bytes into 3 x Width floats.
    void Convert(const uint8_t* Rgb, float* Linear, int Width) const;

private:
    TLinearSrgb() = default;
    void* transform_ = nullptr;
    // Where the profile's curves act on each channel alone before a matrix (every matrix-shaper
    // profile: Adobe RGB, Display P3, ProPhoto), a colour's light is the black's plus what each of
    // its three bytes adds, so three tables of 256 levels, made by the transform itself, give it
    // exactly; empty for a profile of another kind, which each pixel goes through LittleCMS for.
    std::vector<float> levels_;  // 3 + 3 x 256 x 3: the black, then each channel's levels
};
