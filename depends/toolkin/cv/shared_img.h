// Self-owning 8-bit images for temporary and debug use. Each keeps a YImage descriptor over a
// zero-filled heap buffer that copies of the image share (reference-counted) and that is freed with
// its last reference. Rows are padded to a multiple of 8 bytes:
//
//   kind          format          planes                          pitch              dump extension
//   SImageGray    9 (Gray)        one                             alignUp8(w)        "gray"
//   SImageYUV     17 (NV12) or    Y, then the interleaved chroma  alignUp8(w), both  "NV12" / "NV21"
//                 18 (NV21)       at start + pitch * h
//   SImageRGB     2 (R8G8B8)      one                             alignUp8(3 * w)    "bmp"
//
// An image can dump itself into <folder>/<name>_<w>x<h>_id<id>.<extension> while the process-wide
// dump switch is on. The folder and the switch are process-wide and may be set and read from any
// thread (several handles at once): a dump takes both together.
//
//     SImageGray g;
//     if (g.copyYImage(img) == YDKResultSuccess) g.dump("mask");
//
// Results: 0; 3 for a bad argument; 5 when the buffer cannot be allocated; the file writer's code
// when a dump fails.
#ifndef TOOLKIN_CV_SHARED_IMG_H
#define TOOLKIN_CV_SHARED_IMG_H

#include <cstdint>
#include <memory>
#include <string>

#include "gm/coordinate2.h"
#include "ydk_types.h"

class SImage {
public:
    SImage() = default;
    virtual ~SImage() = default;
    // Copies share the pixels.
    SImage(const SImage&) = default;
    SImage& operator=(const SImage&) = default;

    // Copy of the whole source through createFromRect of (0, 0, w - 1, h - 1): the copy has even
    // width and height, the added column and row stay 0.
    virtual int copyYImage(const YImage& src);
    // A zero-filled image of the rectangle's size (standardized first: even left and top, odd right
    // and bottom).
    virtual int createByRect(const Rect& rect);
    // The rectangle (standardized) of the source copied into a new image; only bytes inside the
    // source are read, the rest stays 0. The source must suit the kind (see each kind).
    virtual int createFromRect(const Rect& rect, const YImage& src);
    // A zero-filled image of this kind; negative sizes give 3 and leave the image as it was.
    virtual int createBySize(int width, int height);
    // Writes the image into the dump folder while dumps are on (0 without writing while off). An
    // empty dump folder is a programming error and stops the process, whatever the switch.
    virtual int dump(std::string name);

    // A view of the pixels: the buffer stays owned by the shared image (and its copies).
    YImage image() const { return mImg; }
    // "[WxH], s[0]:.., fmt:.., p[0]:.., p[1]:.., ref:.., id:..".
    std::string toString() const;
    int32_t id() const { return mId; }
    // References to the buffer (0 without one).
    long useCount() const { return mBuffer.use_count(); }

    static void setDumpEnable(bool enable);
    static void setDumpPath(const std::string& path);
    static bool isDumpEnabled();
    static std::string dumpPath();

protected:
    // What distinguishes the kinds.
    struct Kind {
        uint32_t format;           // after createBySize
        int bytesPerPixel;         // of plane 0
        bool chroma;               // an interleaved half-height chroma plane follows the luma plane
        const char* extension;     // of dump files; null: the format's name
        const char* dumpFunction;  // named in the empty-folder assertion
    };
    virtual Kind kind() const = 0;
    // 0 when createFromRect may copy from src (each failed check logged), else 3.
    virtual int checkSource(const YImage& src) const;

    int32_t mId = 0;
    YImage mImg{};
    std::shared_ptr<uint8_t> mBuffer;
};

class SImageGray : public SImage {
protected:
    Kind kind() const override;
    int checkSource(const YImage& src) const override;
};

// NV12 after createBySize; setFormat or createFromRect may make it NV21.
class SImageYUV : public SImage {
public:
    // The callers pass 17 or 18.
    void setFormat(uint32_t format) { mImg.format = format; }

protected:
    Kind kind() const override;
    int checkSource(const YImage& src) const override;
};

// Takes 3 bytes per pixel from a source of any format.
class SImageRGB : public SImage {
protected:
    Kind kind() const override;
};

#endif
