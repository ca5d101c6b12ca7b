// Cross-check of the JIS tables against reference data taken straight from
// Python's codecs (jis_vectors.bin, written by scripts/gen_jis_tables.py):
// every two-byte code page 932 code with its character, and every JIS X 0212
// character. The table rules are restated here on that raw data, so a fault
// in the generator's rules or in the runtime lookups shows up as a mismatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/encoding/encoding.h"

namespace {

struct Vectors {
    std::map<int, int> cp932;  // Shift-JIS code -> unit
    std::map<int, int> x0212;  // row * 256 + cell -> unit
};

bool ReadTable(std::FILE* f, std::map<int, int>& out) {
    unsigned char n[4];
    if (std::fread(n, 1, 4, f) != 4) return false;
    std::uint32_t count = n[0] | n[1] << 8 | n[2] << 16 | static_cast<std::uint32_t>(n[3]) << 24;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char e[4];
        if (std::fread(e, 1, 4, f) != 4) return false;
        out[e[0] | e[1] << 8] = e[2] | e[3] << 8;
    }
    return true;
}

const Vectors& LoadVectors() {
    static Vectors v = [] {
        Vectors r;
        std::string path = std::string(KRT_TEST_SOURCE_DIR) + "/tests/unit/foundation/encoding/jis_vectors.bin";
        std::FILE* f = std::fopen(path.c_str(), "rb");
        char magic[8] = {};
        bool ok = f && std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "KRTJISV1", 8) == 0 &&
                  ReadTable(f, r.cp932) && ReadTable(f, r.x0212);
        if (f) std::fclose(f);
        if (!ok) r.cp932.clear();
        return r;
    }();
    return v;
}

int DecodeShiftJis(int code) {
    char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    char16_t units[2] = {};
    int n = krtShiftJisToUnicode(bytes, 2, units, 2);
    return n == 1 ? units[0] : -1;
}

std::vector<int> AllTwoByteCodes() {
    std::vector<int> codes;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead >= 0xA0 && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail != 0x7F) codes.push_back(lead << 8 | trail);
        }
    }
    return codes;
}

// The NEC special characters of row 0x2D that repeat characters of row 0x22;
// the forward table leaves them out.
const int kRepeatedNecCells[] = {0x8790, 0x8791, 0x8792, 0x8795, 0x8796, 0x8797, 0x879A, 0x879B, 0x879C};

bool InForwardRows(int jis) {
    int row = jis >> 8;
    return (row >= 0x21 && row <= 0x74) || row == 0x7F;
}

bool IsFillRow(int row) {
    return row == 0x22 || row == 0x26 || row == 0x27 || row == 0x29 || row == 0x2A || row == 0x2B || row == 0x4F;
}

TEST(JisTables, VectorsLoaded) {
    const Vectors& v = LoadVectors();
    ASSERT_GT(v.cp932.size(), 9000u);
    ASSERT_GT(v.x0212.size(), 6000u);
}

TEST(JisTables, ShiftJisDecodingAgreesWithCodePage932) {
    const Vectors& v = LoadVectors();
    ASSERT_FALSE(v.cp932.empty());
    std::set<int> repeated(std::begin(kRepeatedNecCells), std::end(kRepeatedNecCells));
    std::set<int> row22Units;
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
        auto it = v.cp932.find(krtJisToShiftJis(0x2200 | cell));
        if (it != v.cp932.end()) row22Units.insert(it->second);
    }
    int fills = 0, leftOut = 0, agreeing = 0;
    for (int code : AllTwoByteCodes()) {
        int jis = krtShiftJisToJis(code);
        auto cp = v.cp932.find(code);
        int expected = '?';
        if (InForwardRows(jis) && cp != v.cp932.end()) {
            if (repeated.count(code)) {
                EXPECT_EQ(1u, row22Units.count(cp->second)) << std::hex << code;
                ++leftOut;
            } else {
                expected = cp->second;
                ++agreeing;
            }
        } else if (InForwardRows(jis) && IsFillRow(jis >> 8) && jis != 0x2237 && v.x0212.count(jis)) {
            expected = v.x0212.at(jis);
            ++fills;
        }
        ASSERT_EQ(expected, DecodeShiftJis(code)) << "Shift-JIS " << std::hex << code;
    }
    EXPECT_EQ(9, leftOut);
    EXPECT_EQ(308, fills);
    // Everything else in the forward table: 195 single bytes (0x01..0x7F and
    // the code page's 68 other single-byte characters).
    EXPECT_EQ(7550, agreeing + fills + 195);
}

TEST(JisTables, ShiftJisRoundTrip) {
    for (int code : AllTwoByteCodes()) {
        int unit = DecodeShiftJis(code);
        if (unit == '?') continue;
        char16_t u = static_cast<char16_t>(unit);
        char bytes[3] = {};
        ASSERT_EQ(2, krtUnicodeToShiftJis(&u, 1, bytes, 3)) << std::hex << code;
        int back = (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1]);
        // U+2116 is both the NEC character 0x8782 and the JIS X 0212 fill
        // 0x81EF; the row-0x2D code wins.
        ASSERT_EQ(code == 0x81EF ? 0x8782 : code, back) << std::hex << code;

        // EUC-JP carries the same JIS code to the same character.
        int euc = krtJisToEuc(krtShiftJisToJis(code));
        std::string eucBytes = {static_cast<char>(euc >> 8), static_cast<char>(euc & 0xFF)};
        char16_t decoded[2] = {};
        ASSERT_EQ(1u, krtDecodeBytes(krtEncodingEucJp, reinterpret_cast<const unsigned char*>(eucBytes.data()), 2,
                                     decoded));
        ASSERT_EQ(unit, decoded[0]) << std::hex << code;
    }
}

TEST(JisTables, ReverseCarriesJisX0212AndDropsIbmOnlyCharacters) {
    const Vectors& v = LoadVectors();
    ASSERT_FALSE(v.cp932.empty());
    std::set<int> forwardUnits;
    for (int code : AllTwoByteCodes()) {
        int unit = DecodeShiftJis(code);
        if (unit != '?') forwardUnits.insert(unit);
    }
    std::set<int> x0212Units;
    int ownCodes = 0;
    for (const auto& [jis, unit] : v.x0212) {
        x0212Units.insert(unit);
        if (forwardUnits.count(unit) || unit < 0x80) continue;
        EXPECT_EQ(jis, krtUnicodeToJis(unit)) << std::hex << unit;
        ++ownCodes;
    }
    EXPECT_GT(ownCodes, 5000);
    int dropped = 0;
    for (const auto& [code, unit] : v.cp932) {
        if (forwardUnits.count(unit) || x0212Units.count(unit)) continue;
        // IBM extensions (and user-defined characters beyond row 0x7F).
        EXPECT_EQ(-1, krtUnicodeToJis(unit)) << std::hex << code << " U+" << unit;
        ++dropped;
    }
    EXPECT_GT(dropped, 0);
}

}  // namespace
