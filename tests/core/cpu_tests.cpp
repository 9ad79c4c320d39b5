// CPU detection: the decoding of raw CPUID values row by row, the report's
// texts, and a real detection on the machine that runs the tests.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CPUInfo.h"
#include "LogCapture.h"

namespace {

CPUIDResult_s rawFor(const char* vendor, unsigned int family, unsigned int model) {
    CPUIDResult_s raw;
    std::memset(&raw, 0, sizeof raw);
    std::memcpy(&raw.vendor[0], vendor, 4);
    std::memcpy(&raw.vendor[1], vendor + 4, 4);
    std::memcpy(&raw.vendor[2], vendor + 8, 4);
    raw.signature = (family << 8) | (model << 4) | 3;  // stepping 3, not used
    return raw;
}

TEST(CPUDecode, MakerFromTheVendorText) {
    const struct {
        const char* vendor;
        int maker;
    } rows[] = {{"GenuineIntel", CPU_MAKER_INTEL},
                {"AuthenticAMD", CPU_MAKER_AMD},
                {"CyrixInstead", CPU_MAKER_CYRIX},
                {"CentaurHauls", CPU_MAKER_CENTAUR},
                {"GenuineIntex", CPU_MAKER_UNKNOWN},
                {"HygonGenuine", CPU_MAKER_UNKNOWN},
                {"\0\0\0\0\0\0\0\0\0\0\0\0", CPU_MAKER_UNKNOWN}};
    for (const auto& r : rows) EXPECT_EQ(DecodeCPUInfo(rawFor(r.vendor, 6, 8)).maker, r.maker) << r.vendor;
}

TEST(CPUDecode, EveryTypeRow) {
    const struct {
        const char* vendor;
        unsigned int family;
        std::vector<unsigned int> models;
        int type;
        const char* name;
    } rows[] = {
        {"AuthenticAMD", 4, {0, 3, 8, 15}, 1, "Am486"},
        {"AuthenticAMD", 5, {0, 1, 2, 3}, 2, "K5"},
        {"AuthenticAMD", 5, {4, 5, 6, 7}, 3, "K6 MMX"},
        {"AuthenticAMD", 5, {8}, 4, "K6 2"},
        {"AuthenticAMD", 5, {9, 10, 13, 15}, 5, "K6 3"},
        {"AuthenticAMD", 6, {0, 1, 4, 10, 15}, 6, "Athlon"},
        {"AuthenticAMD", 15, {0, 4, 15}, 0, "Unknown"},
        {"AuthenticAMD", 3, {0}, 0, "Unknown"},
        {"AuthenticAMD", 7, {0}, 0, "Unknown"},
        {"GenuineIntel", 4, {0, 1}, 7, "486DX"},
        {"GenuineIntel", 4, {2}, 8, "486SX"},
        {"GenuineIntel", 4, {3}, 9, "486DX2"},
        {"GenuineIntel", 4, {4}, 10, "486SL"},
        {"GenuineIntel", 4, {5}, 11, "486SX2"},
        {"GenuineIntel", 4, {7}, 12, "486DX2E"},
        {"GenuineIntel", 4, {8}, 13, "486DX4"},
        {"GenuineIntel", 4, {6, 9, 15}, 0, "Unknown"},
        {"GenuineIntel", 5, {1, 2, 3}, 14, "Pentium"},
        {"GenuineIntel", 5, {4}, 15, "Pentium MMX"},
        {"GenuineIntel", 5, {0, 5, 8, 15}, 0, "Unknown"},
        {"GenuineIntel", 6, {1}, 16, "Pentium Pro"},
        {"GenuineIntel", 6, {3, 5}, 17, "Pentium II"},
        {"GenuineIntel", 6, {6}, 18, "Celeron"},
        {"GenuineIntel", 6, {7, 8}, 19, "Pentium III"},
        {"GenuineIntel", 6, {10}, 20, "Pentium III Xeon"},
        {"GenuineIntel", 6, {0, 2, 4, 9, 11, 12, 15}, 0, "Unknown"},
        {"GenuineIntel", 15, {0, 2, 4, 15}, 21, "Pentium IV"},
        {"GenuineIntel", 7, {0}, 0, "Unknown"},
        {"GenuineIntel", 14, {0}, 0, "Unknown"},
        {"GenuineIntel", 3, {0}, 0, "Unknown"},
        {"CyrixInstead", 5, {4}, 0, "Unknown"},
        {"CyrixInstead", 6, {0}, 0, "Unknown"},
        {"CentaurHauls", 6, {6}, 0, "Unknown"},
        {"UnknownMaker", 6, {8}, 0, "Unknown"},
    };
    for (const auto& r : rows) {
        for (unsigned int model : r.models) {
            CPUInfo_s info = DecodeCPUInfo(rawFor(r.vendor, r.family, model));
            EXPECT_EQ(info.type, r.type) << r.vendor << " family " << r.family << " model " << model;
            EXPECT_STREQ(CPUTypeName(info.type), r.name);
        }
    }
    // Extended family and model fields are not used.
    CPUIDResult_s raw = rawFor("GenuineIntel", 6, 8);
    raw.signature |= 0x0FF00000u | 0x000F0000u;
    EXPECT_EQ(DecodeCPUInfo(raw).type, CPU_TYPE_PENTIUM_III);
    EXPECT_STREQ(CPUTypeName(-1), "Unknown");
    EXPECT_STREQ(CPUTypeName(22), "Unknown");
}

// The flag words as a game reading the record's memory sees them.
struct FlagWords {
    unsigned int low, high;
    explicit FlagWords(const CPUInfo_s& info) {
        std::memcpy(&low, reinterpret_cast<const char*>(&info) + 8, 4);
        std::memcpy(&high, reinterpret_cast<const char*>(&info) + 12, 4);
    }
};

TEST(CPUDecode, EveryStandardFeatureBit) {
    for (int source = 0; source < 32; ++source) {
        CPUIDResult_s raw = rawFor("GenuineIntel", 6, 8);
        raw.standardFeatures = 1u << source;
        FlagWords words(DecodeCPUInfo(raw));
        unsigned int expected = 1u;  // the CPUID flag
        if (source <= 9)
            expected |= 1u << (source + 1);
        else if (source >= 11 && source <= 19)
            expected |= 1u << source;
        else if (source >= 21 && source <= 29)
            expected |= 1u << (source - 1);
        else if (source == 31)
            expected |= 1u << 29;
        EXPECT_EQ(words.low, expected) << "standard bit " << source;
        EXPECT_EQ(words.high, 0u) << "standard bit " << source;
    }
}

TEST(CPUDecode, NamedFlagsSitInTheirBits) {
    CPUIDResult_s raw = rawFor("AuthenticAMD", 6, 2);
    raw.standardFeatures = 0xFFFFFFFFu;
    raw.highestExtended = 0x80000008u;
    raw.extendedFeatures = 0xFFFFFFFFu;
    raw.sseRan = true;
    CPUInfo_s info = DecodeCPUInfo(raw);
    FlagWords words(info);
    EXPECT_EQ(words.low, 0xFFFFFFFFu);
    EXPECT_EQ(words.high, 0x7u) << "bits 35 to 63 stay 0";
    EXPECT_TRUE(info.CPUID && info.FPU && info.APIC && info.SEP && info.CLFSH && info.DS && info.MMX);
    EXPECT_TRUE(info.SSE && info.SSE2 && info.TM && info.PBE && info.SSE_FPU && info.SSE_MMX);
    EXPECT_TRUE(info.MMX2 && info.AMD_3DNOW2 && info.AMD_3DNOW);

    // A few named fields alone, at their positions.
    raw.standardFeatures = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
    raw.extendedFeatures = 0;
    raw.sseRan = false;
    info = DecodeCPUInfo(raw);
    EXPECT_EQ(FlagWords(info).low, 1u | (1u << 22) | (1u << 24) | (1u << 25));
    EXPECT_TRUE(info.MMX && info.SSE && info.SSE2 && !info.SSE_FPU && !info.FXSR);
}

TEST(CPUDecode, ExtendedFeaturesAndTheSseProbe) {
    CPUIDResult_s raw = rawFor("AuthenticAMD", 6, 2);
    raw.highestExtended = 0x80000001u;
    raw.extendedFeatures = (1u << 22) | (1u << 30) | (1u << 31);
    CPUInfo_s info = DecodeCPUInfo(raw);
    EXPECT_TRUE(info.SSE_MMX && info.MMX2 && info.AMD_3DNOW2 && info.AMD_3DNOW);
    EXPECT_EQ(FlagWords(info).low, 1u | (1u << 31));
    EXPECT_EQ(FlagWords(info).high, 0x7u);

    raw.extendedFeatures = 1u << 30;
    info = DecodeCPUInfo(raw);
    EXPECT_TRUE(!info.SSE_MMX && !info.MMX2 && info.AMD_3DNOW2 && !info.AMD_3DNOW);

    // Below leaf 0x80000001 neither the extended features nor the probe
    // count, even with the standard SSE bit set.
    for (unsigned int highest : {0u, 0x80000000u, 0x00000005u}) {
        raw.highestExtended = highest;
        raw.extendedFeatures = 0xFFFFFFFFu;
        raw.standardFeatures = 1u << 25;
        raw.sseRan = true;
        info = DecodeCPUInfo(raw);
        EXPECT_TRUE(info.SSE);
        EXPECT_FALSE(info.SSE_FPU || info.SSE_MMX || info.MMX2 || info.AMD_3DNOW || info.AMD_3DNOW2) << highest;
    }
    raw.highestExtended = 0x80000004u;
    raw.sseRan = true;
    EXPECT_TRUE(DecodeCPUInfo(raw).SSE_FPU);
}

std::vector<std::string> reportOf(const CPUInfo_s& info) {
    CPUInfo_s saved = g_CPUInfo;
    g_CPUInfo = info;
    LogCapture log;
    ReportCPUInfo();
    g_CPUInfo = saved;
    std::vector<std::string> texts;
    for (const auto& piece : log.pieces()) {
        EXPECT_EQ(piece.level, 0) << piece.text;
        texts.push_back(piece.text);
    }
    return texts;
}

TEST(CPUReport, IntelPentiumIII) {
    CPUIDResult_s raw = rawFor("GenuineIntel", 6, 8);
    raw.standardFeatures = (1u << 0) | (1u << 23) | (1u << 25) | (1u << 4);
    EXPECT_EQ(reportOf(DecodeCPUInfo(raw)),
              (std::vector<std::string>{
                  "^CFFFFFFCPU Detection...^c\f", "...Manufacturer: ", "^C00FF00Intel Corporation^c\f",
                  "...Processor: ", "^C00FF00Pentium III^c\f", "...Features:\f", "......^C00FF00FPU^c\f",
                  "......^C00FF00MMX^c\f", "......^C00FF00SSE^c\f", "^CFFFFFFEnding CPU Detection^c\n\f"}));
}

TEST(CPUReport, EveryReportedFlagInOrder) {
    CPUIDResult_s raw = rawFor("AuthenticAMD", 5, 8);
    raw.standardFeatures = 0xFFFFFFFFu;
    raw.highestExtended = 0x80000001u;
    raw.extendedFeatures = (1u << 22) | (1u << 30) | (1u << 31);
    raw.sseRan = true;
    EXPECT_EQ(reportOf(DecodeCPUInfo(raw)),
              (std::vector<std::string>{
                  "^CFFFFFFCPU Detection...^c\f", "...Manufacturer: ", "^C00FF00Advanced Micro Devices, Inc.^c\f",
                  "...Processor: ", "^C00FF00K6 2^c\f", "...Features:\f", "......^C00FF00FPU^c\f",
                  "......^C00FF00MMX^c\f", "......^C00FF00SSE^c\f", "......^C00FF00SSE2^c\f",
                  "......^C00FF00SSE_FPU^c\f", "......^C00FF00SSE_MMX^c\f", "......^C00FF00MMX2^c\f",
                  "......^C00FF003DNOW^c\f", "......^C00FF003DNOW2^c\f", "^CFFFFFFEnding CPU Detection^c\n\f"}));
}

TEST(CPUReport, MakersAndAnEmptyRecord) {
    const struct {
        const char* vendor;
        const char* text;
    } rows[] = {{"CyrixInstead", "^C00FF00Cyrix^c\f"},
                {"CentaurHauls", "^C00FF00Centaur Technology^c\f"},
                {"SomeoneElse!", "^C00FF00Unknown^c\f"}};
    for (const auto& r : rows) {
        std::vector<std::string> texts = reportOf(DecodeCPUInfo(rawFor(r.vendor, 6, 8)));
        ASSERT_EQ(texts.size(), 7u);
        EXPECT_EQ(texts[2], r.text);
        EXPECT_EQ(texts[4], "^C00FF00Unknown^c\f");
    }
    CPUInfo_s cleared;
    std::memset(&cleared, 0, sizeof cleared);
    EXPECT_EQ(reportOf(cleared),
              (std::vector<std::string>{"^CFFFFFFCPU Detection...^c\f", "...Manufacturer: ", "^C00FF00Unknown^c\f",
                                        "...Processor: ", "^C00FF00Unknown^c\f", "...Features:\f",
                                        "^CFFFFFFEnding CPU Detection^c\n\f"}));
}

TEST(CPUProbe, GuardCatchesAFaultingInstructionAndGoesOn) {
    EXPECT_FALSE(RunCPUProbe(CPU_PROBE_INVALID));
    EXPECT_FALSE(RunCPUProbe(CPU_PROBE_INVALID)) << "the guard works again";
    EXPECT_TRUE(RunCPUProbe(CPU_PROBE_SSE)) << "every processor that runs these tests has SSE";
}

TEST(CPUDetect, ThisMachine) {
    ASSERT_EQ(GetCPUInfo(), 1);
    unsigned int a, b, c, d;
    __cpuid(0, a, b, c, d);
    char vendor[13];
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    int expectedMaker = std::strcmp(vendor, "GenuineIntel") == 0   ? CPU_MAKER_INTEL
                        : std::strcmp(vendor, "AuthenticAMD") == 0 ? CPU_MAKER_AMD
                                                                   : CPU_MAKER_UNKNOWN;
    EXPECT_EQ(g_CPUInfo.maker, expectedMaker) << vendor;
    EXPECT_NE(g_CPUInfo.maker, CPU_MAKER_UNKNOWN) << vendor;
    __cpuid(1, a, b, c, d);
    CPUIDResult_s raw = rawFor(vendor, 0, 0);
    raw.signature = a;
    EXPECT_EQ(g_CPUInfo.type, DecodeCPUInfo(raw).type);
    EXPECT_TRUE(g_CPUInfo.CPUID && g_CPUInfo.FPU && g_CPUInfo.MMX);
    EXPECT_TRUE(g_CPUInfo.SSE && g_CPUInfo.SSE2 && g_CPUInfo.SSE_FPU);
    EXPECT_EQ(FlagWords(g_CPUInfo).high & ~0x7u, 0u);

    LogCapture log;
    ReportCPUInfo();
    std::vector<std::string> texts = log.texts();
    ASSERT_GE(texts.size(), 11u);
    EXPECT_EQ(texts.front(), "^CFFFFFFCPU Detection...^c\f");
    EXPECT_EQ(texts[1], "...Manufacturer: ");
    EXPECT_EQ(texts[3], "...Processor: ");
    EXPECT_EQ(texts[4], std::string("^C00FF00") + CPUTypeName(g_CPUInfo.type) + "^c\f");
    EXPECT_EQ(texts[5], "...Features:\f");
    EXPECT_EQ(texts.back(), "^CFFFFFFEnding CPU Detection^c\n\f");
    // FPU, MMX, SSE, SSE2 and SSE_FPU lead the feature list in that order.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 6, texts.begin() + 11),
              (std::vector<std::string>{"......^C00FF00FPU^c\f", "......^C00FF00MMX^c\f", "......^C00FF00SSE^c\f",
                                        "......^C00FF00SSE2^c\f", "......^C00FF00SSE_FPU^c\f"}));
    std::printf("[ detected ] maker %d (%s), type %d (%s), signature 0x%08X, flags 0x%08X 0x%08X\n", g_CPUInfo.maker,
                vendor, g_CPUInfo.type, CPUTypeName(g_CPUInfo.type), a, FlagWords(g_CPUInfo).low,
                FlagWords(g_CPUInfo).high);
}

}  // namespace
