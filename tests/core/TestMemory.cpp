#include "TestMemory.h"

#include <gtest/gtest.h>

namespace {

TestMemoryMgr* s_shared = nullptr;

class SharedMemoryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        s_shared = new TestMemoryMgr;
        const unsigned int MiB = 1u << 20;
        const struct {
            e_MemoryBankType type;
            unsigned int size;
        } banks[9] = {{MEMORY_BANK_HEAP, 4 * MiB}, {MEMORY_BANK_HEAP, MiB},     {MEMORY_BANK_LINEAR, MiB},
                      {MEMORY_BANK_LINEAR, MiB},   {MEMORY_BANK_HEAP, MiB},     {MEMORY_BANK_HEAP, MiB},
                      {MEMORY_BANK_LINEAR, MiB},   {MEMORY_BANK_HEAP, 2 * MiB}, {MEMORY_BANK_HEAP, 4 * MiB}};
        for (int i = 0; i < 9; ++i) s_shared->defineBank(MEMORY_LOCATION_0, banks[i].type, "test", banks[i].size);
        ASSERT_EQ(s_shared->initialize(), 0);
    }
    void TearDown() override {
        delete s_shared;
        s_shared = nullptr;
    }
};

const auto* s_env = ::testing::AddGlobalTestEnvironment(new SharedMemoryEnvironment);

}  // namespace

TestMemoryMgr* TestMemory::shared() { return s_shared; }

void TestMemory::restore() { g_MemoryPtr = s_shared; }
