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
    }
}

}  // namespace
