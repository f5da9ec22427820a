/*
 * Writes images out for debugging, with an optional brightness gain or a text stamp. dumpYImage is
 * the centre: it checks the image, stops unless the dump property is on, and chooses a path by
 * pixel format. 8-bit images are copied into shared images and dumped from there, while float and
 * 32-bit ones pass through dumpConverted, which makes an 8-bit version and calls dumpYImage again.
 * dumpImageWithWatermark stamps a YUV copy and ends in dumpYImage too. The dump switch and folder
 * are set on the SImage class, so they are state shared between dumps.
 */
#include "relighting/classify/debug_helper.h"

#include <cstdint>
#include <cstring>

#include "cv/img_algo.h"
#include "cv/shared_img.h"
#include "log/xlog.h"
#include "ozi_image.h"
#include "utils/qmr_debug.h"
#include "utils/qmr_utils.h"

namespace {

// v clamped to [0, 255] and truncated (NaN gives 0).
inline uint8_t toU8(float v) {
    // The negated comparison catches NaN, which fails every comparison; a test for v <= 0 would
    // let it through to the cast.
    if (!(v > 0.f)) return 0;
    // Has to come before the cast, since converting a float beyond the range of uint8_t is
    // undefined. 254.9 gives 254 and 300 gives 255.
    if (v >= 255.f) return 255;
    return static_cast<uint8_t>(v);
}

// Element `i` of a row of 32-bit values (rows of float images need not be aligned).
template <typename T>
inline T element(const uint8_t* row, int64_t i) {
    T v;
    // memcpy reads from any byte offset, which a cast to T* would not allow. i counts values and
    // not pixels: the second channel of pixel 2 in a three-channel row is i = 2 * 3 + 1 = 7, at
    // byte 28 for 4-byte values.
    std::memcpy(&v, row + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return v;
}

// dst(x, c) = toU8(scale * src(x, c)) over `channels` values per pixel, src values of type T.
template <typename T>
void convertRows(const YImage& src, const YImage& dst, int channels, float scale) {
    // All channels share one scale, so a row is walked as a flat run of values. Strides are in
    // bytes and may differ between the images; padding at the row ends is neither read nor
    // written.
    const int64_t n = static_cast<int64_t>(src.width) * channels;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.data[0] + static_cast<int64_t>(y) * src.stride[0];
        uint8_t* d = dst.data[0] + static_cast<int64_t>(y) * dst.stride[0];
        // With T = int32_t and scale 1, a value of 300 gives 255 and -5 gives 0.
        for (int64_t i = 0; i < n; ++i) d[i] = toU8(static_cast<float>(element<T>(s, i)) * scale);
    }
}

// 8-bit values: dst = toU8(src * gain), in place allowed.
void gainRows(const YImage& src, const YImage& dst, int channels, float gain) {
    const int64_t n = static_cast<int64_t>(src.width) * channels;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.data[0] + static_cast<int64_t>(y) * src.stride[0];
        uint8_t* d = dst.data[0] + static_cast<int64_t>(y) * dst.stride[0];
        // Each byte is read before the same position is written, which is why src and dst may be
        // one image. A gain of 1.5 turns 100 into 150 and 200 into 255.
        for (int64_t i = 0; i < n; ++i) d[i] = toU8(static_cast<float>(s[i]) * gain);
    }
}

// The result of a dump path whose shared image failed: 5 when its buffer could not be allocated,
// else 6.
inline int sharedImageFailure(int ret) { return ret == YDKResultNoResource ? YDKResultNoResource : YDKResultInvalidState; }

// Logs `text` and gives the dump result of a failed shared-image step.
#define DUMP_CHECK_PUPPET(call, text)            \
    do {                                         \
        const int retPuppet = (call);            \
        if (retPuppet != YDKResultSuccess) {     \
            XLOG_CHECK_FAILED(text);             \
            return sharedImageFailure(retPuppet); \
        }                                        \
    } while (0)

// Float and 32-bit images: converted into an 8-bit image of `format`, which is then dumped with gain 1.
int dumpConverted(const std::string& folder, const YImage& image, const std::string& nameWithoutPostfix, float gain,
                  uint32_t format) {
    ScopedImg converted(nullptr, image.width, image.height, format);
    XCHECK_RET(converted.isValid(), YDKResultNoResource);
    // A view of the buffer behind converted, so it must not be used once this function returns.
    const YImage out = converted.image();
    switch (image.format) {
        case OZI_GRAY_FLOAT: {
            // Grey float values are scaled by 255 alone; gain takes no part for this format.
            const int retConvertGrayF32toU8 = convertGrayF32toU8(image, out);
            XCHECK_SUCCESS(retConvertGrayF32toU8);
            break;
        }
        case OZI_R32G32B32A32: {
            const int retConvertRGBA32toU8 = convertRGBA32toU8(image, out, gain);
            XCHECK_SUCCESS(retConvertRGBA32toU8);
            break;
        }
        default: {  // OZI_R32G32B32, OZI_Rf32Gf32Bf32
            const int retClipRGBF32toU8 = clipRGBF32toU8(image, out, gain);
            XCHECK_SUCCESS(retClipRGBF32toU8);
            break;
        }
    }
    // The gain is already in the pixels, and passing it on would apply it twice: an RGBA value of
    // 0.25 with gain 2 is stored as 127 and would become 254. The nested call goes one level deep,
    // because the converted image has an 8-bit format.
    const int retDumpYImage = dumpYImage(folder, out, nameWithoutPostfix, 1.0f);
    XCHECK_SUCCESS(retDumpYImage);
    return YDKResultSuccess;
}

}  // namespace

// The caller provides both targets at the size of rgba; nothing is written when a check fails. For
// pixel 2 of a row, bytes 8 to 10 go to bytes 6 to 8 of rgb and byte 11 goes to byte 2 of a.
int splitRGB_A(const YImage& rgba, const YImage& rgb, const YImage& a) {
    XCHECK_RET(algo::isImgValid(rgba), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(rgb), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(a), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(rgba, YImageFormat::kYIFormatR8G8B8A8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(rgb, YImageFormat::kYIFormatR8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(a, YImageFormat::kYIFormatGray), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(rgba, rgb), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(rgba, a), YDKResultInvalidParam);
    for (int32_t y = 0; y < rgba.height; ++y) {
        const uint8_t* s = rgba.data[0] + static_cast<int64_t>(y) * rgba.stride[0];
        uint8_t* d = rgb.data[0] + static_cast<int64_t>(y) * rgb.stride[0];
        uint8_t* da = a.data[0] + static_cast<int64_t>(y) * a.stride[0];
        for (int32_t x = 0; x < rgba.width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            da[x] = s[3];
        }
    }
    return YDKResultSuccess;
}

int convertRGBA32toU8(const YImage& src, const YImage& dst, float gain) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, OZI_R32G32B32A32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_R8G8B8A8), YDKResultInvalidParam);
    // Also refuses NaN, as no comparison with it holds.
    XCHECK_RET(gain > 0, YDKResultInvalidParam);
    // Source values are taken as 0 to 1, and alpha gets the gain like the colours. With gain 2 the
    // scale is 510: 0.25 gives 127 and 0.6 is limited to 255.
    convertRows<float>(src, dst, 4, 255.f * gain);
    return YDKResultSuccess;
}

int convertGrayF32toU8(const YImage& src, const YImage& dst) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, OZI_GRAY_FLOAT), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_GRAY), YDKResultInvalidParam);
    // 1.0 becomes 255 and 0.5 becomes 127, the fraction being cut off.
    convertRows<float>(src, dst, 1, 255.f);
    return YDKResultSuccess;
}

// Takes 32-bit integer or float RGB and applies the gain alone, without the factor 255 of the
// other float conversions. Values are thus expected on the 0 to 255 scale: at gain 1 a float of
// 200.7 becomes 200, while 0.5 becomes 0.
int clipRGBF32toU8(const YImage& src, const YImage& dst, float gain) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    if (src.format == OZI_R32G32B32) {
        XCHECK_RET(algo::isImgFormat(src, OZI_R32G32B32), YDKResultInvalidParam);
        XCHECK_RET(algo::isImgFormat(dst, OZI_R8G8B8), YDKResultInvalidParam);
        XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
        convertRows<int32_t>(src, dst, 3, gain);
        return YDKResultSuccess;
    }
    XCHECK_RET(algo::isImgFormat(src, OZI_Rf32Gf32Bf32), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_R8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    convertRows<float>(src, dst, 3, gain);
    return YDKResultSuccess;
}

int gainRGBU8(const YImage& src, const YImage& dst, float gain) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, OZI_R8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_R8G8B8), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    gainRows(src, dst, 3, gain);
    return YDKResultSuccess;
}

int gainGrayU8(const YImage& src, const YImage& dst, float gain) {
    XCHECK_RET(algo::isImgValid(src), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(dst), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(src, OZI_GRAY), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgFormat(dst, OZI_GRAY), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgSameSize(src, dst), YDKResultInvalidParam);
    gainRows(src, dst, 1, gain);
    return YDKResultSuccess;
}

// The default of 0 keeps dumping off where the property is not set; any other number turns it on.
// The property is asked for at each call.
bool isDumpPropertyOn() { return qmr::getIntProperty("vendor.zelo.3rovoduvo.dump_enable", 0) != 0; }

// Arguments and format are checked before the switch, so a bad call is reported even with dumping
// off. A switched-off dump returns the same code as an unhandled format, so the caller cannot tell
// the two apart by the result.
int dumpYImage(const std::string& folder, const YImage& image, const std::string& nameWithoutPostfix, float gain) {
    XCHECK_RET(!folder.empty(), YDKResultInvalidParam);
    XCHECK_RET(!nameWithoutPostfix.empty(), YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    if (!algo::isImgFormat(image, {OZI_R32G32B32A32, OZI_Rf32Gf32Bf32, OZI_R32G32B32, OZI_GRAY_FLOAT, OZI_R8G8B8,
                                   OZI_R8G8B8A8, OZI_GRAY, kYIFormatNV12, kYIFormatNV21})) {
        XLOG_CHECK_FAILED(
            "algo::isImgFormat(image, { OZI_R32G32B32A32, OZI_Rf32Gf32Bf32, OZI_R32G32B32, OZI_GRAY_FLOAT, "
            "YImageFormat::kYIFormatR8G8B8, YImageFormat::kYIFormatR8G8B8A8, YImageFormat::kYIFormatGray, "
            "YImageFormat::kYIFormatNV12, YImageFormat::kYIFormatNV21})");
        return YDKResultUnsupported;
    }
    if (!isDumpPropertyOn()) return YDKResultUnsupported;
    // Both settings must be in place before any dump call below, and they remain set after this
    // function returns.
    SImage::setDumpEnable(true);
    SImage::setDumpPath(folder);

    switch (image.format) {
        case kYIFormatR8G8B8: {
            SImageRGB puppet;
            DUMP_CHECK_PUPPET(puppet.copyYImage(image), "puppet.copyYImage(image) == YDKResultSuccess");
            const YImage copy = puppet.image();
            // Source and target are the same copy, so the caller's image keeps its pixels.
            const int retGainRGBU8 = gainRGBU8(copy, copy, gain);
            XCHECK_SUCCESS(retGainRGBU8);
            DUMP_CHECK_PUPPET(puppet.dump(nameWithoutPostfix), "puppet.dump(nameWithoutPostfix) == YDKResultSuccess");
            return YDKResultSuccess;
        }
        case kYIFormatR8G8B8A8: {
            SImageRGB puppetRGB;
            SImageGray puppetA;
            DUMP_CHECK_PUPPET(puppetRGB.createBySize(image.width, image.height),
                              "puppetRGB.createBySize(image.width, image.height) == YDKResultSuccess");
            DUMP_CHECK_PUPPET(puppetA.createBySize(image.width, image.height),
                              "puppetA.createBySize(image.width, image.height) == YDKResultSuccess");
            const YImage rgb = puppetRGB.image();
            const YImage a = puppetA.image();
            // Fills the two images that were so far only created by size. Colour and alpha then
            // get the same gain and go out as two dumps, with _RGB and _A added to the name.
            XCHECK_RET(splitRGB_A(image, rgb, a) == YDKResultSuccess, YDKResultInvalidState);
            const int retGainRGBU8 = gainRGBU8(rgb, rgb, gain);
            XCHECK_SUCCESS(retGainRGBU8);
            const int retGainGrayU8 = gainGrayU8(a, a, gain);
            XCHECK_SUCCESS(retGainGrayU8);
            DUMP_CHECK_PUPPET(puppetRGB.dump(nameWithoutPostfix + "_RGB"),
                              "puppetRGB.dump(nameWithoutPostfix + \"_RGB\") == YDKResultSuccess");
            DUMP_CHECK_PUPPET(puppetA.dump(nameWithoutPostfix + "_A"),
                              "puppetA.dump(nameWithoutPostfix + \"_A\") == YDKResultSuccess");
            return YDKResultSuccess;
        }
        case kYIFormatGray: {
            SImageGray puppet;
            // No gain is applied to 8-bit grey images, nor to the YUV frames below.
            DUMP_CHECK_PUPPET(puppet.copyYImage(image), "puppet.copyYImage(image) == YDKResultSuccess");
            DUMP_CHECK_PUPPET(puppet.dump(nameWithoutPostfix), "puppet.dump(nameWithoutPostfix) == YDKResultSuccess");
            return YDKResultSuccess;
        }
        case kYIFormatNV12:
        case kYIFormatNV21: {
            SImageYUV puppet;
            DUMP_CHECK_PUPPET(puppet.copyYImage(image), "puppet.copyYImage(image) == YDKResultSuccess");
            DUMP_CHECK_PUPPET(puppet.dump(nameWithoutPostfix), "puppet.dump(nameWithoutPostfix) == YDKResultSuccess");
            return YDKResultSuccess;
        }
        case OZI_GRAY_FLOAT:
            return dumpConverted(folder, image, nameWithoutPostfix, gain, OZI_GRAY);
        case OZI_R32G32B32:
        case OZI_Rf32Gf32Bf32:
            return dumpConverted(folder, image, nameWithoutPostfix, gain, OZI_R8G8B8);
        // A format added to the check at the top without a case of its own would land here and be
        // handled as four-channel data.
        default:  // OZI_R32G32B32A32
            return dumpConverted(folder, image, nameWithoutPostfix, gain, OZI_R8G8B8A8);
    }
}

// Copying and stamping take place even with dumping off, since the switch is read only in the
// final dumpYImage call, whose result is returned.
int dumpImageWithWatermark(const std::string& folder, const YImage& image, const std::string& nameWithoutPostfix,
                           const std::string& watermark, const YPoint& posStart, int fontSize) {
    XCHECK_RET(!folder.empty(), YDKResultInvalidParam);
    XCHECK_RET(!nameWithoutPostfix.empty(), YDKResultInvalidParam);
    XCHECK_RET(!watermark.empty(), YDKResultInvalidParam);
    XCHECK_RET(fontSize > 0, YDKResultInvalidParam);
    XCHECK_RET(algo::isImgValid(image), YDKResultInvalidParam);
    if (!algo::isImgFormat(image, {kYIFormatR8G8B8, kYIFormatNV12, kYIFormatNV21})) {
        XLOG_CHECK_FAILED(
            "algo::isImgFormat(image, {YImageFormat::kYIFormatR8G8B8, YImageFormat::kYIFormatNV12, "
            "YImageFormat::kYIFormatNV21})");
        return YDKResultUnsupported;
    }

    SImageYUV puppet;
    if (image.format == kYIFormatR8G8B8) {
        XCHECK_RET(puppet.createBySize(image.width, image.height) == YDKResultSuccess, YDKResultNoResource);
        // Set before image() is called, so that the descriptor handed to colorTransform names NV12
        // as the target. An RGB picture therefore goes out through the YUV path of dumpYImage.
        puppet.setFormat(kYIFormatNV12);
        const YImage vtemp = puppet.image();
        XCHECK_RET(algo::colorTransform(image, vtemp) == YDKResultSuccess, YDKResultInvalidState);
    } else {
        // A frame is stamped on a copy of its own.
        DUMP_CHECK_PUPPET(puppet.copyYImage(image), "puppet.copyYImage(image) == YDKResultSuccess");
    }
    // Refers to the buffer of puppet, which has to live until dumpYImage has finished with it.
    const YImage vtemp = puppet.image();
    XCHECK_RET(qmr::Debug::addWatermark(watermark, vtemp, posStart, fontSize) == YDKResultSuccess,
               YDKResultInvalidState);
    return dumpYImage(folder, vtemp, nameWithoutPostfix, 1.0f);
}
