/*
 * Tests the auth module's device keys, ES256 signing, base64url coding, proof tokens, vault
 * records and expiry arithmetic. Each signature is checked with a separate OpenSSL verifier as
 * well as against fixed bytes, so a bug shared by signer and encoder cannot pass unnoticed. The
 * helpers in the anonymous namespaces convert hex, build the shared test key and split proofs into
 * parts. Clocks are virtual, so the seconds in each proof are known in advance. The tests do not
 * depend on one another.
 */
#include "async.h"
#include "auth.h"
#include "json.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <string>
#include <vector>

namespace {

using Key32 = std::array<std::uint8_t, 32>;

// Reads two hex digits per byte, either case; an odd final digit is ignored and a non-hex pair
// makes std::stoul throw.
std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Bytes fill the array from the front, so hex shorter than 64 digits leaves the remaining bytes
// zero.
Key32 key32(std::string_view hex) {
    auto bytes = unhex(hex);
    Key32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Writes upper-case digits so results compare directly with the upper-case constants below.
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Private scalar of the shared test key, with the x and y coordinates the tests expect from it.
constexpr std::string_view rfc_d =
    "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
constexpr std::string_view rfc_ux =
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
constexpr std::string_view rfc_uy =
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
// Key loading must reject this value and accept the value one below it.
constexpr std::string_view group_order =
    "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";
constexpr std::string_view order_minus_one =
    "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550";

// Dereferences without checking, so the constant above must stay a scalar that from_scalar
// accepts.
auth::DeviceKey rfc_key() {
    return *auth::DeviceKey::from_scalar(key32(rfc_d));
}

} // namespace

// Checks an ES256 signature with OpenSSL, which shares no code with ours.
bool openssl_verifies(const Key32& x, const Key32& y, std::string_view message,
                      std::span<const std::uint8_t> signature) {
    // OpenSSL never sees a wrong-length signature, so a truncated result fails here rather than
    // being read past its end.
    if (signature.size() != 64)
        return false;
    // Uncompressed point encoding: the prefix byte 4 followed by 32 bytes of x and 32 bytes of y,
    // 65 bytes in all.
    std::array<unsigned char, 65> point{};
    point[0] = 4;
    std::copy(x.begin(), x.end(), point.begin() + 1);
    std::copy(y.begin(), y.end(), point.begin() + 33);

    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* pkey = nullptr;
    bool loaded = EVP_PKEY_fromdata_init(pctx) == 1 &&
                  EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;

    // The signer returns raw r then s, but OpenSSL's verify takes DER, so both halves are read as
    // big-endian numbers and re-encoded.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr),
                   BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int der_len = i2d_ECDSA_SIG(sig, &der);

    bool ok = false;
    // If the key failed to load or DER encoding failed, ok stays false and the frees below still
    // run.
    if (loaded && der_len > 0) {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
             EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len),
                              reinterpret_cast<const unsigned char*>(message.data()),
                              message.size()) == 1;
        EVP_MD_CTX_free(md);
    }
    // Frees every object built above on every path, including the ones left null when a step
    // fails.
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return ok;
}

// Deterministic signing means this key and message must always give exactly these r and s; the
// one-letter change then shows the verifier really checks the message.
TEST(Signing, GivesTheRfc6979SampleVector) {
    auth::DeviceKey key = rfc_key();
    EXPECT_EQ(hex(key.x()), rfc_ux);
    EXPECT_EQ(hex(key.y()), rfc_uy);

    auto sig = auth::sign(key, "sample");
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(hex(std::span(sig->data(), 32)),
              "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716");
    EXPECT_EQ(hex(std::span(sig->data() + 32, 32)),
              "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
    EXPECT_TRUE(openssl_verifies(key.x(), key.y(), "sample", *sig));
    EXPECT_FALSE(openssl_verifies(key.x(), key.y(), "samplf", *sig));
}

// Raw signatures must keep r and s in fixed 32-byte slots; a zero first byte that got dropped
// would shift s and fail OpenSSL.
TEST(Signing, KeepsLeadingZeroBytesOfRAndS) {
    // Signatures are deterministic, so the messages whose r or s starts with
    // a zero byte are always the same ones; search for both kinds.
    auth::DeviceKey key = rfc_key();
    bool zero_r = false, zero_s = false;
    // The loop ends early once both kinds are found; 5000 messages bound the search.
    for (int i = 0; i < 5000 && !(zero_r && zero_s); ++i) {
        std::string message = "message " + std::to_string(i);
        auto sig = auth::sign(key, message);
        ASSERT_TRUE(sig.ok());
        bool r0 = (*sig)[0] == 0, s0 = (*sig)[32] == 0;
        // Only a message that shows a kind not yet seen is verified, so each kind is verified
        // once.
        if ((r0 && !zero_r) || (s0 && !zero_s)) {
            EXPECT_TRUE(openssl_verifies(key.x(), key.y(), message, *sig)) << message;
            zero_r = zero_r || r0;
            zero_s = zero_s || s0;
        }
    }
    EXPECT_TRUE(zero_r);
    EXPECT_TRUE(zero_s);
}

// Output is unpadded and uses - and _ in place of + and /; every case must also decode back to its
// bytes.
TEST(Base64url, EncodesTable) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // The last case runs every 6-bit value from 0 to 63 in order, so the text is the whole
    // alphabet.
    const std::vector<Case> cases = {
        {{}, ""},
        {{0xFB, 0xFF}, "-_8"},
        {{0x66}, "Zg"},
        {{0x66, 0x6F}, "Zm8"},
        {{0x66, 0x6F, 0x6F}, "Zm9v"},
        {{0x66, 0x6F, 0x6F, 0x62}, "Zm9vYg"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F,
          0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F,
          0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A, 0xAB, 0xB2, 0xDB, 0xAF,
          0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(auth::base64url(c.bytes), c.text);
        auto back = auth::from_base64url(c.text);
        ASSERT_TRUE(back.ok()) << c.text;
        EXPECT_EQ(*back, c.bytes) << c.text;
    }
    // Length is ceil(8n/6) with no padding: 16 bytes give 128 bits, which need 22 characters; 32
    // give 43; 64 give 86.
    EXPECT_EQ(auth::base64url(std::vector<std::uint8_t>(16)).size(), 22u);
    EXPECT_EQ(auth::base64url(std::vector<std::uint8_t>(32)).size(), 43u);
    EXPECT_EQ(auth::base64url(std::vector<std::uint8_t>(64)).size(), 86u);
}

TEST(Base64url, DecoderRefusesEverythingOutsideTheAlphabet) {
    // Padding, the standard-alphabet + and /, whitespace and multi-byte UTF-8 are all refused with
    // the same message.
    for (std::string_view text : {"Zg==", "Zm8=", "Zm+v", "Zm/v", "Zm v", "Zm9v\n", "Zm9v\r",
                                  "Zm9v\t", "Zm.v", "Zm9\xC3\xA9"}) {
        auto decoded = auth::from_base64url(text);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_EQ(decoded.error().text(), "bad base64");
    }
    // A lone final character gives nothing; leftover bits are not checked.
    EXPECT_EQ(*auth::from_base64url("Zm9vY"), (auth::Bytes{0x66, 0x6F, 0x6F}));
    EXPECT_EQ(*auth::from_base64url("Zh"), (auth::Bytes{0x66}));
}

// key_from_text must accept 24- and 32-byte scalars, left-padding the short one with zeros, and
// reject 0, 23 and 33 bytes, zero and the group order.
TEST(KeyText, LengthsAndRange) {
    struct Case {
        std::string label;
        std::string text;
        // An expected error text; an empty one means the text must load, with secret() equal to
        // scalar.
        std::string error; // empty: a key
        std::string scalar;
    };
    auto text_of = [](std::string_view h) {
        return auth::base64url(unhex(h));
    };
    // 24 bytes; dropping its first byte gives the 23-byte case.
    const std::string d24 = "0102030405060708090A0B0C0D0E0F101112131415161718";
    const std::vector<Case> cases = {
        {"rfc key", text_of(rfc_d), "", std::string(rfc_d)},
        {"zero", std::string(43, 'A'), "the device key in the vault is damaged", ""},
        {"group order", text_of(group_order), "the device key in the vault is damaged", ""},
        {"order minus one", text_of(order_minus_one), "", std::string(order_minus_one)},
        {"23 bytes", text_of(d24.substr(2)), "the device key in the vault is damaged", ""},
        {"24 bytes", text_of(d24), "", "0000000000000000" + d24},
        {"33 bytes", text_of("01" + std::string(rfc_d)), "the device key in the vault is damaged",
         ""},
        {"empty", "", "the device key in the vault is damaged", ""},
        {"padded", text_of(rfc_d) + "=", "bad base64", ""},
    };
    // 24 bytes are 192 bits, exactly 32 characters, so this case has no partial final group.
    EXPECT_EQ(text_of(d24).size(), 32u);
    for (const auto& c : cases) {
        auto key = auth::key_from_text(c.text);
        if (c.error.empty()) {
            // Every accepted key must also sign something OpenSSL verifies, which checks the
            // derived public point as well as the scalar.
            ASSERT_TRUE(key.ok()) << c.label << ": " << key.error().text();
            EXPECT_EQ(hex(key->secret()), c.scalar) << c.label;
            auto sig = auth::sign(*key, "check");
            ASSERT_TRUE(sig.ok());
            EXPECT_TRUE(openssl_verifies(key->x(), key->y(), "check", *sig)) << c.label;
        } else {
            ASSERT_FALSE(key.ok()) << c.label;
            EXPECT_EQ(key.error().text(), c.error) << c.label;
            // Key-format failures carry no nested causes, so no detail about the stored text can
            // surface through them.
            EXPECT_TRUE(key.error().causes().empty()) << c.label;
        }
    }
}

// new_key draws 32 bytes at a time and redraws on a zero, out-of-range or all-ones scalar, giving
// up after eight draws.
TEST(NewKey, DrawsAgainUntilTheScalarIsUsable) {
    struct Case {
        std::string label;
        // The fake source fails once these run out, so a case ends with an error if new_key asks
        // for too many draws.
        std::vector<Key32> draws; // the source fails once these run out
        std::string error;        // empty: the last draw is the key
    };
    const Key32 zero{};
    Key32 ones;
    ones.fill(0xFF);
    const Key32 order = key32(group_order);
    const Key32 good = key32(rfc_d);
    const std::vector<Case> cases = {
        {"first draw", {good}, ""},
        {"after zero, order and all ones", {zero, order, ones, good}, ""},
        {"eighth draw", {zero, zero, zero, zero, zero, zero, zero, good}, ""},
        {"eight unusable draws",
         {zero, zero, zero, zero, ones, ones, ones, order},
         "could not make a device key"},
        {"source fails", {zero}, "no random numbers: entropy gone"},
    };
    for (const auto& c : cases) {
        std::size_t used = 0;
        // Fake random source: hands out the listed draws in order, then returns an error, and
        // checks that each request is exactly 32 bytes.
        auth::RandomSource source = [&](std::span<std::uint8_t> out) -> Status {
            if (used == c.draws.size())
                return Error("no random numbers: entropy gone");
            EXPECT_EQ(out.size(), 32u);
            std::copy(c.draws[used].begin(), c.draws[used].end(), out.begin());
            ++used;
            return {};
        };
        auto key = auth::new_key(source);
        if (c.error.empty()) {
            ASSERT_TRUE(key.ok()) << c.label;
            // Success must use the last draw unchanged and must take no draw beyond the one that
            // worked.
            EXPECT_EQ(key->secret(), c.draws.back()) << c.label;
            EXPECT_EQ(used, c.draws.size()) << c.label;
        } else {
            ASSERT_FALSE(key.ok()) << c.label;
            // A failing source's error text must come through unchanged, not be replaced by the
            // give-up message.
            EXPECT_EQ(key.error().text(), c.error) << c.label;
            EXPECT_LE(used, 8u) << c.label;
        }
    }
}

// Uses the system random source, so only properties are checked: two keys differ, and reloading
// the text gives the same public point.
TEST(NewKey, SystemKeysRoundTripThroughTheirText) {
    auto a = auth::new_key();
    auto b = auth::new_key();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->secret(), b->secret());
    const std::string text = auth::base64url(a->secret());
    EXPECT_EQ(text.size(), 43u);
    auto back = auth::key_from_text(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->x(), a->x());
    EXPECT_EQ(back->y(), a->y());
}

namespace {

// One proof split into its decoded header and claims, its raw signature bytes, and the exact text
// the signature covers.
struct ProofParts {
    std::string header, claims;
    auth::Bytes signature;
    std::string signing_input;
};

// Expects exactly two dots; the signing input is everything before the second dot, the header and
// claims text including the first dot.
ProofParts split(const std::string& proof) {
    ProofParts out;
    auto a = proof.find('.');
    auto b = proof.find('.', a + 1);
    EXPECT_NE(b, std::string::npos);
    EXPECT_EQ(proof.find('.', b + 1), std::string::npos);
    auto text = [](std::string_view part) {
        auto bytes = auth::from_base64url(part);
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
    };
    out.header = text(std::string_view(proof).substr(0, a));
    out.claims = text(std::string_view(proof).substr(a + 1, b - a - 1));
    out.signature = *auth::from_base64url(std::string_view(proof).substr(b + 1));
    out.signing_input = proof.substr(0, b);
    return out;
}

// A wall-clock time counted from the epoch, with optional extra milliseconds.
async::SystemTime at(std::int64_t seconds, std::int64_t millis = 0) {
    return async::SystemTime(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

} // namespace

// The header and claims must match byte for byte, keys in this fixed order with no spaces, since a
// verifier checks the signature over this exact text.
TEST(Proof, HeaderClaimsAndSignatureAreExact) {
    auth::DeviceKey key = rfc_key();
    // The 900 ms must be dropped: iat below is the whole second, truncated.
    async::VirtualClock clock(at(1704067200, 900));
    const std::string url = "http://127.0.0.1:8123/v1/agent/token";
    auto proof = auth::proof(key, "POST", url, clock);
    ASSERT_TRUE(proof.ok()) << proof.error().text();
    ProofParts parts = split(*proof);

    EXPECT_EQ(parts.header, R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")" +
                                auth::base64url(key.x()) + R"(","y":")" + auth::base64url(key.y()) +
                                R"("},"typ":"dpop+jwt"})");
    EXPECT_EQ(auth::base64url(key.x()).size(), 43u);

    auto claims = json::parse(parts.claims);
    ASSERT_TRUE(claims.ok());
    const json::Value* jti = claims->find("jti");
    ASSERT_TRUE(jti && jti->is_string());
    // jti is 16 random bytes: 128 bits encode to 22 characters.
    EXPECT_EQ(jti->text().size(), 22u);
    EXPECT_EQ(auth::from_base64url(jti->text())->size(), 16u);
    EXPECT_EQ(parts.claims, R"({"htm":"POST","htu":")" + url + R"(","iat":1704067200,"jti":")" +
                                jti->text() + R"("})");

    ASSERT_EQ(parts.signature.size(), 64u);
    // The 64-byte signature takes 86 characters on the wire.
    EXPECT_EQ(proof->substr(proof->rfind('.') + 1).size(), 86u);
    EXPECT_TRUE(openssl_verifies(key.x(), key.y(), parts.signing_input, parts.signature));
}

// Method case and URL case, port, query and non-ASCII bytes pass through unchanged; only the
// quotes gain backslashes.
TEST(Proof, TakesMethodAndUrlAsGivenAndEscapesOnlyWhatJsonNeeds) {
    auth::DeviceKey key = rfc_key();
    async::VirtualClock clock(at(1704067200));
    const std::string url = "HTTPS://Host.Example:8443/v1/agent/pair?a=\"b\"&c=\xC3\xA9/";
    auto proof = auth::proof(key, "post", url, clock);
    ASSERT_TRUE(proof.ok());
    ProofParts parts = split(*proof);
    // rfind with start 0 only matches at position 0, so this checks the claims begin with the
    // expected text.
    EXPECT_EQ(parts.claims.rfind(
                  R"({"htm":"post","htu":"HTTPS://Host.Example:8443/v1/agent/pair?a=\"b\"&c=)"
                  "\xC3\xA9"
                  R"(/","iat":1704067200,"jti":")",
                  0),
              0u)
        << parts.claims;
}

// With the clock not moving, iat is equal, so only the fresh jti can make the claims, and through
// them the signature, differ.
TEST(Proof, TwoProofsInOneSecondDifferInJtiAndSignatureOnly) {
    auth::DeviceKey key = rfc_key();
    async::VirtualClock clock(at(1704067200));
    auto a = split(*auth::proof(key, "POST", "http://127.0.0.1:1/v1/agent/token", clock));
    auto b = split(*auth::proof(key, "POST", "http://127.0.0.1:1/v1/agent/token", clock));
    EXPECT_EQ(a.header, b.header);
    EXPECT_NE(a.claims, b.claims);
    EXPECT_EQ(a.claims.substr(0, a.claims.find("\"jti\"")),
              b.claims.substr(0, b.claims.find("\"jti\"")));
    EXPECT_NE(a.signature, b.signature);
}

// A time one second before the epoch fails with the clock's own error text; the epoch itself,
// second 0, is accepted.
TEST(Proof, RefusesAClockBeforeTheEpoch) {
    async::VirtualClock clock(at(-1));
    auto proof = auth::proof(rfc_key(), "POST", "http://x/v1/agent/token", clock);
    ASSERT_FALSE(proof.ok());
    EXPECT_EQ(proof.error().text(), "second time provided was later than self");
    async::VirtualClock epoch(at(0));
    EXPECT_TRUE(auth::proof(rfc_key(), "POST", "http://x/v1/agent/token", epoch).ok());
}

// Fields are written in declaration order with no spaces, and a quote in a value is escaped;
// reading the text back gives an equal record.
TEST(VaultRecord, WritesTheDeclaredOrderCompact) {
    Credentials c{"http://127.0.0.1:9/x", "dev-1", "STATION", "k\"ey", "rt"};
    EXPECT_EQ(auth::vault_text(c),
              R"({"engine_url":"http://127.0.0.1:9/x","device_id":"dev-1","kind":"STATION",)"
              R"("key":"k\"ey","refresh_token":"rt"})");
    EXPECT_EQ(auth::from_vault_text(auth::vault_text(c)), c);
}

// Reading defaults a missing kind to PERSONAL and keeps a given kind's case. A kind that is null
// or not a string, a duplicate or missing field, or trailing text other than whitespace makes the
// text not load.
TEST(VaultRecord, ReadsByTheRecordRules) {
    const std::string e = R"("engine_url":"u","device_id":"d",)";
    const std::string tail = R"("key":"k","refresh_token":"r")";
    struct Case {
        std::string text;
        // nullopt means from_vault_text must return nullopt; otherwise this is the kind the record
        // must read back with.
        std::optional<std::string> kind; // none: the text does not load
    };
    const std::vector<Case> cases = {
        {"{" + e + tail + "}", "PERSONAL"},
        {"{" + e + R"("kind":"STATION",)" + tail + "}", "STATION"},
        {"{" + e + R"("kind":"station",)" + tail + "}", "station"},
        {"{" + e + R"("kind":null,)" + tail + "}", std::nullopt},
        {"{" + e + R"("kind":7,)" + tail + "}", std::nullopt},
        {"{" + e + R"("extra":{"a":[1,2,{"b":null}]},)" + tail + "}", "PERSONAL"},
        {"{" + e + tail + "} \n\t", "PERSONAL"},
        {"{" + e + tail + "} x", std::nullopt},
        {"{" + e + tail + "}{}", std::nullopt},
        {"{" + e + tail + R"(,"key":"k"})", std::nullopt},
        {"{" + e + R"("refresh_token":"r"})", std::nullopt},
        {"{" + e + R"("key":null,"refresh_token":"r"})", std::nullopt},
        {"", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto record = auth::from_vault_text(c.text);
        if (!c.kind) {
            EXPECT_EQ(record, std::nullopt) << c.text;
            continue;
        }
        ASSERT_TRUE(record.has_value()) << c.text;
        EXPECT_EQ(*record, (Credentials{"u", "d", *c.kind, "k", "r"})) << c.text;
    }
}

// signing_key decodes the stored text, so a padded key fails with the decoder's error instead of
// loading.
TEST(VaultRecord, SigningKeyOfTheStoredText) {
    Credentials c{"u", "d", "PERSONAL", auth::base64url(unhex(rfc_d)), "r"};
    auto key = c.signing_key();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(hex(key->x()), rfc_ux);
    c.key += "=";
    EXPECT_EQ(c.signing_key().error().text(), "bad base64");
}

// vault_cause joins an error's causes with ": ". When saving fails it shows only the causes; for
// other errors it puts the error text first; with no causes it gives the text alone.
TEST(VaultRecord, TheCauseOfAFailedSaveAsTheAgentIsTold) {
    struct Case {
        Error error;
        std::string cause;
    };
    const Case cases[] = {
        {Error("could not save to the password vault",
               {"Cannot create an item in a locked collection"}),
         "Cannot create an item in a locked collection"},
        {Error("could not save to the password vault", {"denied", "by policy"}),
         "denied: by policy"},
        {Error("no password vault on this computer", {"no secrets service on the bus"}),
         "no password vault on this computer: no secrets service on the bus"},
        {Error("could not save to the password vault"), "could not save to the password vault"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auth::vault_cause(c.error), c.cause) << c.error.text();
}

// expiry adds a lifetime in seconds to a boot instant and saturates at max instead of wrapping.
// Starting 10 seconds below max, adding 11 stops at max while adding 9 lands 1 second short of it.
TEST(Expiry, ClampsInsteadOfOverflowing) {
    using std::chrono::seconds;
    const async::BootInstant now(seconds(1000));
    const auto max = async::BootInstant::max();
    EXPECT_EQ(auth::expiry(now, 0), now);
    EXPECT_EQ(auth::expiry(now, 300), now + seconds(300));
    // Both the largest unsigned and the largest signed counts must clamp, so neither the
    // conversion to seconds nor the addition may overflow.
    EXPECT_EQ(auth::expiry(now, std::numeric_limits<std::uint64_t>::max()), max);
    EXPECT_EQ(auth::expiry(now, std::numeric_limits<std::int64_t>::max()), max);
    EXPECT_EQ(auth::expiry(max - seconds(10), 11), max);
    EXPECT_EQ(auth::expiry(max - seconds(10), 9), max - seconds(1));
}
