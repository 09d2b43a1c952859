// Which warper, seam finder and blender each setting selects.
#include <gtest/gtest.h>

#include <typeinfo>

#include "imageproc/stitching/StitchingComponents.hpp"
#include "support/ErrorText.hpp"

using namespace tavk;
using namespace tavk::utilities::stitching;
using SF = StitchingProperties::SeamFinder;

TEST(StitchingComponents, WarperPerCameraModel) {
    // createWarper() returns a creator, and the warper itself appears only once create() is given
    // a scale. The temporary lives until the end of the expression, so the raw pointer is valid
    // for the cast, which is null for another type.
    EXPECT_TRUE(dynamic_cast<cv::detail::PlaneWarper*>(createWarper(CameraModel::Perspective)->create(100.0f).get()));
    EXPECT_TRUE(
        dynamic_cast<cv::detail::SphericalWarper*>(createWarper(CameraModel::Equirectangular)->create(100.0f).get()));
    EXPECT_TRUE(
        dynamic_cast<cv::detail::CylindricalWarper*>(createWarper(CameraModel::Cylindrical)->create(100.0f).get()));
    const auto scale = createWarper(CameraModel::Equirectangular)->create(123.5f)->getScale();
    EXPECT_FLOAT_EQ(scale, 123.5f);

    // The value 9 stands for a number without a name and must still give a readable message.
    for (const auto& [model, name] : {std::pair{CameraModel::Fisheye, "Fisheye"},
                                      std::pair{CameraModel::RadialDivision, "RadialDivision"},
                                      std::pair{static_cast<CameraModel>(9), "Unknown"}}) {
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        EXPECT_EQ(test::errorOfType<std::invalid_argument>([model = model] { createWarper(model); }),
                  std::string("Stitching cannot warp onto the ") + name + " camera model");
    }
}

TEST(StitchingComponents, SeamFinderPerValue) {
    const auto& graphCut = typeid(cv::detail::GraphCutSeamFinder);
    struct Case {
        int value;
        const std::type_info& type;
    };
    // The casts reach values beyond the finders listed first: 4, 5, 6 and even 255 all end at
    // graph cut instead of failing.
    for (const auto& c : {Case{0, typeid(cv::detail::NoSeamFinder)}, Case{1, typeid(cv::detail::VoronoiSeamFinder)},
                          Case{2, typeid(cv::detail::DpSeamFinder)}, Case{3, typeid(cv::detail::DpSeamFinder)},
                          Case{4, graphCut}, Case{5, graphCut}, Case{6, graphCut}, Case{255, graphCut}}) {
        const auto finder = createSeamFinder(static_cast<SF>(c.value));
        // Must come first, since typeid on a dereferenced null pointer throws. The typeid
        // comparison is exact, so a derived class would not pass.
        ASSERT_TRUE(finder);
        EXPECT_EQ(typeid(*finder), c.type) << c.value;
    }
    // Both settings give the same class, so only the cost function tells them apart.
    const auto colour = createSeamFinder(SF::DP_COLOR);
    const auto grad = createSeamFinder(SF::DP_COLOR_GRAD);
    EXPECT_EQ(dynamic_cast<cv::detail::DpSeamFinder&>(*colour).costFunction(), cv::detail::DpSeamFinder::COLOR);
    EXPECT_EQ(dynamic_cast<cv::detail::DpSeamFinder&>(*grad).costFunction(), cv::detail::DpSeamFinder::COLOR_GRAD);
}

TEST(StitchingComponents, BlenderBandsFollowTheCanvas) {
    struct Case {
        int width, height, bands;  // 0: no blending
    };
    // The numbers fit a blend width of 5% of the square root of the area: under 1 pixel there is
    // no blending, otherwise ceil(log2(width)) - 1 bands, at least 1. So 80x80 gives 4 and 1 band,
    // 81x81 gives 4.05 and 2, and 1920x1080 gives 72 and 6.
    for (const auto& c : {Case{0, 0, 0}, Case{10, 10, 0}, Case{19, 19, 0}, Case{20, 20, 1}, Case{40, 40, 1},
                          Case{80, 80, 1}, Case{81, 81, 2}, Case{640, 480, 4}, Case{1280, 720, 5}, Case{1920, 1080, 6},
                          Case{3840, 2160, 7}}) {
        const auto blender = createBlender(cv::Size(c.width, c.height));
        auto* multiBand = dynamic_cast<cv::detail::MultiBandBlender*>(blender.get());
        if (c.bands == 0) {
            EXPECT_FALSE(multiBand) << c.width << "x" << c.height;
            // MultiBandBlender derives from Blender, so the exact type is compared to show that
            // the plain base is used.
            EXPECT_EQ(typeid(*blender), typeid(cv::detail::Blender)) << c.width << "x" << c.height;
        } else {
            ASSERT_TRUE(multiBand) << c.width << "x" << c.height;
            EXPECT_EQ(multiBand->numBands(), c.bands) << c.width << "x" << c.height;
        }
    }
}
