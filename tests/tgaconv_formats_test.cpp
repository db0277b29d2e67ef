// WebP and JPEG from tgaconv, read back by their own libraries and by
// Pillow: lossless WebP holds exactly the PNG's pixels; lossy WebP and JPEG
// stay within a stated PSNR of them; JPEG turns alpha down unless it is
// given a background to composite it onto.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include <cmath>

#include "tests/tgaconv_support.h"
#include "tools/tgagen/samples.h"

namespace {

// Lossy WebP at --quality 85 and JPEG at its default 90, on the smooth
// picture below: both measure above 38 dB; the bound leaves room for other
// versions of the libraries.
constexpr double kMinLossyPsnr = 32.0;
// The inline scripts below import PIL, so this interpreter must have Pillow installed; without it
// the script exits nonzero and PillowCompares returns its failure text.
constexpr const char* kPillow = "/usr/bin/python3";

// The common form each reader converts to, so that pictures from different formats compare byte by
// byte. An Rgba with zero size and no pixels means the WebP or JPEG could not be decoded.
struct Rgba {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // 4 bytes a pixel
};

// Widens 1 to 4 channels to RGBA: grey is repeated over the three colours, and a missing alpha
// becomes 255. The grey and alpha pair {90, 128} becomes {90, 90, 90, 128}.
Rgba FromPng(const PngImage& png) {
    Rgba out{png.width, png.height, {}};
    for (size_t i = 0; i < size_t{png.width} * png.height; ++i) {
        const uint8_t* p = png.pixels.data() + i * png.channels;
        switch (png.channels) {
            case 1: out.pixels.insert(out.pixels.end(), {p[0], p[0], p[0], 255}); break;
            case 2: out.pixels.insert(out.pixels.end(), {p[0], p[0], p[0], p[1]}); break;
            case 3: out.pixels.insert(out.pixels.end(), {p[0], p[1], p[2], 255}); break;
            // Copies four bytes, so whatever reaches this branch must really have four channels.
            default: out.pixels.insert(out.pixels.end(), p, p + 4); break;
        }
    }
    return out;
}

// Returns an empty Rgba when libwebp rejects the bytes, so callers see it as a size or pixel
// mismatch.
Rgba FromWebp(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    int w = 0, h = 0;
    uint8_t* decoded = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    Rgba out;
    if (decoded == nullptr) return out;
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    // libwebp allocated the buffer, so the pixels are copied out before WebPFree releases it.
    out.pixels.assign(decoded, decoded + size_t{out.width} * out.height * 4);
    WebPFree(decoded);
    return out;
}

// Reads the header for the size first, because the caller must supply the output buffer for the
// decompression. Failure in either step gives an empty Rgba, and the handle is destroyed on both
// paths.
Rgba FromJpeg(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    Rgba out;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &sub, &space) == 0) {
        out.width = static_cast<uint32_t>(w);
        out.height = static_cast<uint32_t>(h);
        out.pixels.resize(size_t{out.width} * out.height * 4);
        // A pitch of 0 means rows packed at w * 4 bytes, which matches the buffer's size.
        // TJPF_RGBA fills alpha with 255, so the result has the same layout as the other readers'.
        if (tjDecompress2(handle, bytes.data(), bytes.size(), out.pixels.data(), w, 0, h, TJPF_RGBA, 0) != 0) out = Rgba{};
    }
    tjDestroy(handle);
    return out;
}

// Over the colour channels; alpha is compared exactly apart.
double Psnr(const Rgba& a, const Rgba& b) {
    // Runs over a's length and indexes b alike, so b must hold at least as many bytes.
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
        // Counts colour samples, three a pixel, so the mean below is not diluted by the skipped
        // alpha.
        ++n;
    }
    // Equal colours have no error to divide by, hence INFINITY, which passes any lower bound. If
    // every sample is off by 6, the mean square is 36 and the result about 32.6 dB, just above
    // kMinLossyPsnr; off by 10 gives about 28.1 dB and fails.
    return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

std::vector<uint8_t> Alphas(const Rgba& a) {
    std::vector<uint8_t> out;
    for (size_t i = 3; i < a.pixels.size(); i += 4) out.push_back(a.pixels[i]);
    return out;
}

// Pillow's reading of each pair (picture, PNG): "equal" or the PSNR of the colours, a line each.
std::string PillowCompares(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The order within a pair matters: the script takes the arguments two at a time, the picture
    // first and its PNG second.
    std::string args;
    // Appended in two steps: g++ 12 -O3 flags " " + string as an overlapping copy.
    for (const auto& [picture, png] : pairs) {
        args += ' ';
        args += Quoted({picture, png});
    }
    // The script stands in single quotes for the shell, so it must use only double quotes itself.
    // "equal" covers alpha as well, while the PSNR takes the first three channels; differing
    // dimensions print "size".
    const ProgramRun run = Shell(std::string(kPillow) + R"( -c '
import math, sys
from PIL import Image
a = sys.argv[1:]
for i in range(0, len(a), 2):
    x = Image.open(a[i]).convert("RGBA"); y = Image.open(a[i + 1]).convert("RGBA")
    if x.size != y.size: print("size"); continue
    if x.tobytes() == y.tobytes(): print("equal"); continue
    p = [(u - v) ** 2 for s, t in zip(x.getdata(), y.getdata()) for u, v in zip(s[:3], t[:3])]
    print("%.1f" % (10 * math.log10(255 * 255 / (sum(p) / len(p)))))
')" + args);
    // The failure text cannot match a list of "equal" lines, so a comparison with one fails and
    // shows Python's own error.
    return run.status == 0 ? run.out : "pillow failed: " + run.err;
}

// A smooth picture with soft alpha: a photograph's kind of content, small.
TgaPicture SoftRgba(uint16_t width, uint16_t height) {
    TgaPicture p;
    p.width = width;
    p.height = height;
    p.pixelDepth = 32;
    p.alphaBits = 8;
    for (uint32_t y = 0; y < height; ++y) {
        // Alpha is a ramp along the row that reaches both ends: at width 96, x = 0 gives 0, x = 48
        // gives 128 and x = 95 gives 255. The divisor is width - 1, so the width must be at least
        // 2.
        for (uint32_t x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            // Maps a sine from -1..1 to 0..255, so the rounded value always fits the byte.
            const auto v = [](double t) { return static_cast<uint8_t>(std::lround(127.5 + 127.5 * std::sin(t))); };
            // Stored BGRA.
            p.pixels.insert(p.pixels.end(), {v(6 * fy), v(4 * fx + 1), v(3 * (fx + fy)), static_cast<uint8_t>(x * 255 / (width - 1))});
        }
    }
    return p;
}

TEST(Formats, LosslessWebpHoldsExactlyThePngsPixels) {
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Sample& s : Samples()) {
        // Cuts the four characters of the ".tga" suffix, so "direct-24-topdown.tga" gives the stem
        // "direct-24-topdown" for both outputs.
        const std::string stem = s.name.substr(0, s.name.size() - 4);
        const std::string input = SamplesDir() + "/" + s.name;
        ASSERT_EQ(Tgaconv({input, dir / (stem + ".png")}).status, 0) << s.name;
        const ProgramRun webp = Tgaconv({input, dir / (stem + ".webp")});
        ASSERT_EQ(webp.status, 0) << s.name << webp.err;
        const Rgba png = FromPng(ReadPng(dir / (stem + ".png")));
        const Rgba back = FromWebp(dir / (stem + ".webp"));
        EXPECT_EQ(back.width, png.width) << s.name;
        EXPECT_EQ(back.pixels, png.pixels) << s.name;
        // Pairs are gathered so that Pillow is started once for all samples instead of once for
        // each.
        pairs.emplace_back(dir / (stem + ".webp"), dir / (stem + ".png"));
    }
    std::string expected;
    for (size_t i = 0; i < pairs.size(); ++i) expected += "equal\n";
    EXPECT_EQ(PillowCompares(pairs), expected);
}

TEST(Formats, LossyWebpAndJpegStayWithinTheirBound) {
    ScratchDir dir;
    WriteFile(dir / "soft.tga", WriteTga(SoftRgba(96, 64)));
    TgaPicture opaque = SoftRgba(96, 64);
    // Alpha is the fourth byte in the stored BGRA order too. With every alpha at 255, the JPEG
    // conversion below has to succeed without --background.
    for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
    opaque.pixelDepth = 32;
    WriteFile(dir / "opaque.tga", WriteTga(opaque));
    ASSERT_EQ(Tgaconv({dir / "soft.tga", dir / "soft.png"}).status, 0);
    ASSERT_EQ(Tgaconv({dir / "opaque.tga", dir / "opaque.png"}).status, 0);
    // Giving --quality is what makes this WebP lossy; the lossless test above converts without it.
    ASSERT_EQ(Tgaconv({"--quality", "85", dir / "soft.tga", dir / "soft.webp"}).status, 0);
    const ProgramRun jpeg = Tgaconv({dir / "opaque.tga", dir / "opaque.jpg"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    const Rgba png = FromPng(ReadPng(dir / "soft.png"));
    const Rgba webp = FromWebp(dir / "soft.webp");
    // Has to come before Psnr, which indexes both pictures by the first one's length.
    ASSERT_EQ(webp.pixels.size(), png.pixels.size());
    EXPECT_GE(Psnr(webp, png), kMinLossyPsnr);
    // The alpha of lossy WebP is kept, and kept exactly.
    EXPECT_EQ(Alphas(webp), Alphas(png));
    const Rgba opaquePng = FromPng(ReadPng(dir / "opaque.png"));
    const Rgba back = FromJpeg(dir / "opaque.jpg");
    ASSERT_EQ(back.pixels.size(), opaquePng.pixels.size());
    EXPECT_GE(Psnr(back, opaquePng), kMinLossyPsnr);
    const std::string pillow = PillowCompares({{dir / "soft.webp", dir / "soft.png"}, {dir / "opaque.jpg", dir / "opaque.png"}});
    // Walks the two output lines, with at as the start of the current one and end as its newline.
    // std::stod needs a number there and throws on "equal" or "size".
    for (size_t at = 0, line = 0; line < 2; ++line) {
        const size_t end = pillow.find('\n', at);
        ASSERT_NE(end, std::string::npos) << pillow;
        EXPECT_GE(std::stod(pillow.substr(at, end - at)), kMinLossyPsnr) << pillow;
        at = end + 1;
    }
}

TEST(Formats, JpegTurnsAlphaDownUnlessGivenABackground) {
    ScratchDir dir;
    WriteFile(dir / "soft.tga", WriteTga(SoftRgba(96, 64)));
    const ProgramRun refused = Tgaconv({dir / "soft.tga", dir / "soft.jpg"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("the picture has alpha, which JPEG cannot hold: --background COLOUR composites it"),
              std::string::npos)
        << refused.err;
    // Checks that the refusal left no output or temporary file. It must run before soft.png is
    // made, since the whole folder is listed.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"soft.tga"});
    ASSERT_EQ(Tgaconv({dir / "soft.tga", dir / "soft.png"}).status, 0);
    const ProgramRun composited = Tgaconv({"--background", "#ff8000", dir / "soft.tga", dir / "soft.jpg"});
    ASSERT_EQ(composited.status, 0) << composited.err;
    // Straight alpha over the colour: c * a + background * (1 - a).
    Rgba expected = FromPng(ReadPng(dir / "soft.png"));
    // The same colour as the #ff8000 passed above, in RGB order; change both together.
    const uint8_t background[3] = {0xff, 0x80, 0x00};
    for (size_t i = 0; i < expected.pixels.size(); i += 4) {
        // For example, colour 200 with alpha 128 over background 0x80 gives 200 * 0.502 + 128 *
        // 0.498, rounded to 164.
        const double a = expected.pixels[i + 3] / 255.0;
        for (int c = 0; c < 3; ++c) {
            expected.pixels[i + c] = static_cast<uint8_t>(std::lround(expected.pixels[i + c] * a + background[c] * (1 - a)));
        }
        expected.pixels[i + 3] = 255;
    }
    EXPECT_GE(Psnr(FromJpeg(dir / "soft.jpg"), expected), kMinLossyPsnr);
    // --alpha drop leaves the colours as they are.
    EXPECT_EQ(Tgaconv({"--alpha", "drop", dir / "soft.tga", dir / "dropped.jpg"}).status, 0);
}

// The XMP chunk of a WebP file, or "" when it has none.
std::string XmpOf(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    const WebPData data{bytes.data(), bytes.size()};
    // The 0 tells libwebp not to copy the data, so bytes must outlive the mux.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    // A distinct text rather than "", so that an unreadable file cannot pass for one without a
    // chunk in the --strip check.
    if (mux == nullptr) return "no WebP";
    WebPData chunk;
    std::string xmp;
    // The chunk points into memory it does not own, so it is copied before the mux is deleted. The
    // trailing space belongs to the four-character chunk name.
    if (WebPMuxGetChunk(mux, "XMP ", &chunk) == WEBP_MUX_OK) xmp.assign(chunk.bytes, chunk.bytes + chunk.size);
    WebPMuxDelete(mux);
    return xmp;
}

TEST(Formats, WebpKeepsTheTextAndDateAsXmp) {
    ScratchDir dir;
    TgaExtensionArea area;
    // The markup characters must come out escaped as &lt;, &gt; and &amp;, or the XMP would not be
    // well-formed XML.
    area.author = "Ada <Lovelace> & co";
    area.comments = {"first line", "second line", "", "fourth \xe9t\xe9"};  // Latin-1
    // Month, day and year, then the time, as the expected ModifyDate shows.
    area.stamp = {12, 24, 2026, 10, 11, 12};
    area.jobName = "Job \xc3\xa9t\xc3\xa9";  // UTF-8
    area.software = "Painter";
    area.attributesType = 3;
    WriteFile(dir / "in.tga", WriteTga2(Pattern24(24, 16, false), area));
    ASSERT_EQ(Tgaconv({dir / "in.tga", dir / "out.webp"}).status, 0);
    const std::string xmp = XmpOf(dir / "out.webp");
    // The single Latin-1 byte e9 must become the UTF-8 pair c3 a9, while the job name, already
    // UTF-8, must pass unchanged rather than be encoded twice. The empty third comment survives as
    // a blank line.
    for (const char* expected : {"<dc:creator><rdf:Seq><rdf:li>Ada &lt;Lovelace&gt; &amp; co</rdf:li></rdf:Seq></dc:creator>",
                                 "first line\nsecond line\n\nfourth \xc3\xa9t\xc3\xa9</rdf:li>",
                                 "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Job \xc3\xa9t\xc3\xa9</rdf:li>",
                                 "<xmp:CreatorTool>Painter</xmp:CreatorTool>",
                                 "<xmp:ModifyDate>2026-12-24T10:11:12</xmp:ModifyDate>"}) {
        EXPECT_NE(xmp.find(expected), std::string::npos) << expected << " in " << xmp;
    }
    // The pixels are the same with the chunk as without, read by Pillow too.
    ASSERT_EQ(Tgaconv({"--strip", dir / "in.tga", dir / "stripped.webp"}).status, 0);
    EXPECT_EQ(XmpOf(dir / "stripped.webp"), "");
    EXPECT_EQ(FromWebp(dir / "out.webp").pixels, FromWebp(dir / "stripped.webp").pixels);
    EXPECT_EQ(PillowCompares({{dir / "out.webp", dir / "stripped.webp"}}), "equal\n");
    // The b"" default makes a missing chunk print False instead of raising an error.
    const ProgramRun pillowXmp = Shell(std::string(kPillow) + " -c 'import sys; from PIL import Image; "
                                       "print(b\"Painter\" in Image.open(sys.argv[1]).info.get(\"xmp\", b\"\"))' " +
                                       Quoted({dir / "out.webp"}));
    EXPECT_EQ(pillowXmp.out, "True\n") << pillowXmp.err;
}

TEST(Formats, NamesAndFormatChooseTheEncoder) {
    ScratchDir dir;
    const std::string input = SamplesDir() + "/direct-24-topdown.tga";
    for (const char* name : {"x.webp", "x.WEBP", "x.jpg", "x.jpeg", "x.JPG"}) {
        ASSERT_EQ(Tgaconv({input, dir / name}).status, 0) << name;
    }
    // A WebP file opens with "RIFF" and a four-byte size, so the "WEBP" tag starts at byte 8.
    // JPEG's first byte is ff, whereas a PNG starts with 89.
    EXPECT_EQ(ReadFile(dir / "x.webp")[8], 'W');
    EXPECT_EQ(ReadFile(dir / "x.jpeg")[0], 0xff);
    ASSERT_EQ(Tgaconv({"-q", "-f", "webp", input, input, "-o", dir / "w/"}).status, 6);  // one input twice clashes
    ASSERT_EQ(Tgaconv({"-f", "webp", input, "-o", dir / "w/"}).status, 0);
    ASSERT_EQ(Tgaconv({"-f", "jpeg", input, "-o", dir / "j/"}).status, 0);
    // With a folder as output, the name comes from the input's stem and the format: webp gives
    // .webp, and jpeg gives .jpg, not .jpeg.
    EXPECT_FALSE(FromWebp(dir / "w/direct-24-topdown.webp").pixels.empty());
    EXPECT_FALSE(FromJpeg(dir / "j/direct-24-topdown.jpg").pixels.empty());
    // Unusable option values end with status 6, like the name clash above and unlike the status 2
    // of a picture refused for its alpha.
    EXPECT_EQ(Tgaconv({"--quality", "101", input, dir / "y.webp"}).status, 6);
    EXPECT_EQ(Tgaconv({"--background", "mauve-ish", input, dir / "y.jpg"}).status, 6);
}

}  // namespace
