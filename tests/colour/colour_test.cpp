// The colour module on profiles from files the user opened: real ones from Debian's set, and
// damaged or hostile bytes, which must read as "no profile" and never make a transform.
#include "colour/colour.h"
#include "tests/support/testdata.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const fs::path Profiles = "/usr/share/color/icc/ghostscript";

TICCProfile ProfileFile(const std::string& name)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(Profiles / name);
    return TICCProfile(bytes.begin(), bytes.end());
}

// Columns: the profile file, its space, whether a CMYK transform can be made from it.
using SpaceCase = std::tuple<const char*, TProfileSpace, bool>;
class ProfileSpaces : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(ProfileSpaces, AreReadAndOnlyCmykOnesMakeACmykTransform)
{
    if (!fs::exists(Profiles))
        GTEST_SKIP() << Profiles << " is absent (scripts/setup installs libgs-common)";
    const auto [name, space, cmyk] = GetParam();
    const TICCProfile profile = ProfileFile(name);
    EXPECT_EQ(ProfileSpace(profile), space);
    EXPECT_EQ(TCmykToSrgb::Make(profile, false) != nullptr, cmyk);
    EXPECT_EQ(GrayProfileFromRgb(profile).empty(), space != TProfileSpace::Rgb);
    if (space == TProfileSpace::Rgb)
        EXPECT_EQ(ProfileSpace(GrayProfileFromRgb(profile)), TProfileSpace::Gray);
}

INSTANTIATE_TEST_SUITE_P(Debian, ProfileSpaces,
                         ::testing::Values(SpaceCase{"a98.icc", TProfileSpace::Rgb, false},
                                           SpaceCase{"srgb.icc", TProfileSpace::Rgb, false},
                                           SpaceCase{"sgray.icc", TProfileSpace::Gray, false},
                                           SpaceCase{"ps_cmyk.icc", TProfileSpace::Cmyk, true}));

// Columns: the profile file, whether it shows as sRGB, whether it converts to linear light.
using LightCase = std::tuple<const char*, bool, bool>;
class LinearLight : public ::testing::TestWithParam<LightCase> {};

TEST_P(LinearLight, IsMadeForRgbProfilesOtherThanSrgbsAndKeepsColoursOutsideSrgb)
{
    if (!fs::exists(Profiles))
        GTEST_SKIP() << Profiles << " is absent (scripts/setup installs libgs-common)";
    const auto [name, srgb, converts] = GetParam();
    const TICCProfile profile = ProfileFile(name);
    EXPECT_EQ(ShowsAsSrgb(profile), srgb);
    const std::shared_ptr<const TLinearSrgb> light = TLinearSrgb::Make(profile);
    ASSERT_EQ(light != nullptr, converts);
    if (!light)
        return;
    // White, black, a middle grey, and the profile's pure green twice (the second pixel checks
    // that each pixel of a row is its own).
    const uint8_t row[] = {255, 255, 255, 0, 0, 0, 128, 128, 128, 0, 255, 0, 0, 255, 0};
    float out[15];
    light->Convert(row, out, 5);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out[k], 1.0, 1e-3) << "white, channel " << k;
        EXPECT_NEAR(out[3 + k], 0.0, 1e-3) << "black, channel " << k;
        EXPECT_EQ(out[9 + k], out[12 + k]);
    }
    EXPECT_GT(out[6], 0.15);  // a middle grey is a fifth of the white's light, not a half
    EXPECT_LT(out[6], 0.26);
    if (srgb) {
        EXPECT_NEAR(out[9], 0.0, 1e-3);
        EXPECT_NEAR(out[10], 1.0, 1e-3);
    } else {
        // Adobe RGB's green lies outside sRGB: its red and blue come out below 0, not clipped.
        EXPECT_LT(out[9], -0.2);
        EXPECT_LT(out[11], -0.01);
        EXPECT_NEAR(out[10], 1.0, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, LinearLight,
                         ::testing::Values(LightCase{"a98.icc", false, true},
                                           LightCase{"srgb.icc", true, true},
                                           LightCase{"sgray.icc", false, false},
                                           LightCase{"ps_cmyk.icc", false, false}));

// Bytes that are no whole profile: none, a few, a real CMYK profile cut short.
TEST(DamagedProfiles, ReadAsNoProfileAndMakeNoTransform)
{
    if (!fs::exists(Profiles))
        GTEST_SKIP() << Profiles << " is absent (scripts/setup installs libgs-common)";
    const TICCProfile whole = ProfileFile("ps_cmyk.icc");
    std::vector<TICCProfile> damaged = {{},
                                        {1, 2, 3},
                                        TICCProfile(whole.begin(), whole.begin() + 128),
                                        TICCProfile(whole.begin(), whole.begin() + 200)};
    for (const TICCProfile& bytes : damaged) {
        EXPECT_EQ(TCmykToSrgb::Make(bytes, true), nullptr) << bytes.size();
        EXPECT_TRUE(GrayProfileFromRgb(bytes).empty()) << bytes.size();
        EXPECT_EQ(TLinearSrgb::Make(bytes), nullptr) << bytes.size();
        EXPECT_FALSE(ShowsAsSrgb(bytes)) << bytes.size();
    }
}

}  // namespace
