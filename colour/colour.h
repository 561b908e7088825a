// Colour management: what an ICC profile describes, CMYK pictures turned into sRGB through their
// profile, and profiles made to fit a file with other components. The engine is LittleCMS 2;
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
