/*
 * Turns a picture's texts and modification time into an XMP packet, and puts such a packet into a
 * finished WebP file. The packet is built from a table that maps text keywords to XMP properties,
 * with each text escaped for XML first. The two steps are separate: an empty packet tells the
 * caller that the second is not needed.
 */
#include "tools/tgaconv/encode/webp_metadata.h"

#include <webp/mux.h>

#include <cstdio>
#include <memory>

namespace {

constexpr uint8_t kFirstNonAscii = 0x80;
constexpr uint8_t kUtf8Lead2 = 0xc0;
constexpr uint8_t kUtf8Continuation = 0x80;
constexpr uint8_t kLowSixBits = 0x3f;
constexpr unsigned kSixBits = 6;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kDelete = 0x7f;
constexpr uint8_t kLastC1 = 0x9f;

struct XmpField {
    const char* key;       // as the PNG's text keyword
    const char* element;   // its XMP property
    // Tested before list; with both false the text stands directly inside the element.
    bool alternative;      // a language alternative (rdf:Alt) rather than a list (rdf:Seq)
    bool list;             // an ordered list
};

// Each prefix used here must be declared as a namespace in the packet's rdf:Description, as dc and
// xmp are.
constexpr XmpField kFields[] = {
    {"Author", "dc:creator", false, true},
    {"Comment", "dc:description", true, false},
    {"Job Name", "dc:title", true, false},
    {"Software", "xmp:CreatorTool", false, false},
};

// Text as UTF-8 that XML takes: Latin-1 widened, markup escaped, control
// characters but tab and newline dropped (XML 1.0 has no place for them).
std::string XmlText(const PictureText& t) {
    std::string out;
    for (const char c : t.text) {
        const auto b = static_cast<uint8_t>(c);
        if (b == '&') {
            out += "&amp;";
        } else if (b == '<') {
            out += "&lt;";
        } else if (b == '>') {
            out += "&gt;";
        } else if (b == '"') {
            out += "&quot;";
        } else if ((b < kSpace && b != '\n' && b != '\t') || b == kDelete) {
            // Carriage returns go too, so a CR LF line end becomes a bare newline.
            continue;
        } else if (t.latin1 && b >= kFirstNonAscii) {
            // Latin-1 0x80 to 0x9f are control characters as well, and are dropped.
            if (b <= kLastC1) continue;
            // Two bytes hold the character, the top two bits in the first and the low six in the
            // second: 0xe9 becomes 0xc3 0xa9.
            out += static_cast<char>(kUtf8Lead2 | (b >> kSixBits));
            out += static_cast<char>(kUtf8Continuation | (b & kLowSixBits));
        } else {
            // ASCII, or a byte of a text not marked Latin-1, which passes unchanged and so must
            // already be UTF-8.
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string XmpPacket(const PictureMetadata& metadata) {
    std::string body;
    // Properties come out in the table's order, not that of the texts; a text whose key is not in
    // the table is left out.
    for (const XmpField& f : kFields) {
        for (const PictureText& t : metadata.texts) {
            if (t.key != f.key) continue;
            const std::string text = XmlText(t);
            body += std::string("   <") + f.element + ">";
            if (f.alternative) {
                body += "<rdf:Alt><rdf:li xml:lang=\"x-default\">" + text + "</rdf:li></rdf:Alt>";
            } else if (f.list) {
                body += "<rdf:Seq><rdf:li>" + text + "</rdf:li></rdf:Seq>";
            } else {
                body += text;
            }
            body += std::string("</") + f.element + ">\n";
        }
    }
    if (metadata.modified) {
        const PictureTime& m = *metadata.modified;
        char date[32];
        // Zero-padded as ISO 8601 wants, such as 2021-03-05T07:08:09, with no time zone. The
        // braces in unsigned{...} refuse a narrowing conversion at compile time.
        snprintf(date, sizeof date, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned{m.year}, unsigned{m.month}, unsigned{m.day},
                 unsigned{m.hour}, unsigned{m.minute}, unsigned{m.second});
        body += std::string("   <xmp:ModifyDate>") + date + "</xmp:ModifyDate>\n";
    }
    // Without this an empty picture description would still yield a full wrapper, and the caller
    // would add a chunk for it.
    if (body.empty()) return {};
    return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n" +
           body +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

bool WithXmp(const std::vector<uint8_t>& webp, const std::string& xmp, std::vector<uint8_t>* out) {
    const WebPData image{webp.data(), webp.size()};
    // The 0 means the mux refers to the bytes of webp rather than copying them, so webp must stay
    // unchanged while the mux lives.
    std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxCreate(&image, 0), WebPMuxDelete);
    if (mux == nullptr) return false;
    const WebPData chunk{reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size()};
    if (WebPMuxSetChunk(mux.get(), "XMP ", &chunk, 1) != WEBP_MUX_OK) return false;
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
    // The assembled bytes belong to libwebp, so they are copied before being cleared. Failures
    // return earlier and leave out untouched.
    out->assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return true;
}
