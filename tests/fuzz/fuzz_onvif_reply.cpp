// A camera's reply as the ONVIF client reads it: the body through the XML reader (no DTD, no
// entities, bounded depth) and the WWW-Authenticate value through the digest challenge parser. A
// challenge it takes must give an Authorization header without a control character in it.

#include "fuzz_support.h"

#include "video/onvif_soap.h"

#include <QByteArray>
#include <QString>

#include <algorithm>

using namespace bl::video;

namespace {

bool has_control(const QByteArray& v)
{
    return std::any_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::size_t depth(const XmlNode& n)
{
    std::size_t d = 0;
    for (const XmlNode& c : n.children)
        d = std::max(d, depth(c));
    return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QString error;
    if (const std::optional<XmlNode> doc = parse_xml(bytes, &error, 16)) {
        BL_FUZZ_CHECK(!doc->children.empty());
        BL_FUZZ_CHECK(depth(*doc) <= 16 + 2, "the depth limit holds");
        (void)doc->find(u"Body");
    } else {
        BL_FUZZ_CHECK(!error.isEmpty(), "a refused reply says why");
    }

    if (const std::optional<DigestChallenge> c = parse_digest_challenge(bytes)) {
        BL_FUZZ_CHECK(!c->nonce.isEmpty());
        BL_FUZZ_CHECK(c->qop.isEmpty() || c->qop == "auth");
        BL_FUZZ_CHECK(c->algorithm == "MD5" || c->algorithm == "MD5-SESS" || c->algorithm == "SHA-256" ||
                      c->algorithm == "SHA-256-SESS");
        const QByteArray header =
            digest_authorization(*c, "admin", "s3cret", "POST", "/onvif/device_service", 1, "0a4f113b");
        BL_FUZZ_CHECK(header.startsWith("Digest username=\"admin\", realm=\""));
        BL_FUZZ_CHECK(!has_control(header), header.toStdString());
    }
    return 0;
}
