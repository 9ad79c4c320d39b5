// The game's memory manager: banks 0 to 8 in location 0.
#include "game.h"

#include "core.h"
#include "udLogger.h"

namespace {

class GameMemoryMgr : public MemoryMgr {
public:
    void outOfMemory(int code) override { udLogger::log(2, "^CFF0000Out of memory^c (code %d)\f", code); }
};

GameMemoryMgr* s_memory = nullptr;

struct BankDef_s {
    const char* name;
    e_MemoryBankType type;
    unsigned int size;
};

const BankDef_s kBanks[BANK_GAME_COUNT] = {
    {"Core", MEMORY_BANK_HEAP, 1u << 20},
    {"Game", MEMORY_BANK_HEAP, 2u << 20},
    {"Level", MEMORY_BANK_LINEAR, 1u << 20},
    {"Frame", MEMORY_BANK_LINEAR, 256u << 10},
    {"Graphics", MEMORY_BANK_HEAP, 4u << 20},
    {"Text", MEMORY_BANK_HEAP, 256u << 10},
    {"Scratch", MEMORY_BANK_LINEAR, 256u << 10},
    {"Sound", MEMORY_BANK_HEAP, 1u << 20},
    // The sound engine's 3 MiB pool plus room for its block header.
    {"SoundPool", MEMORY_BANK_HEAP, (3u << 20) + 4096},
};

}  // namespace

bool Game_InitMemory() {
    s_memory = new GameMemoryMgr;
    for (int i = 0; i < BANK_GAME_COUNT; ++i) {
        int bank = s_memory->defineBank(MEMORY_LOCATION_0, kBanks[i].type, kBanks[i].name, kBanks[i].size);
        if (bank != i) {
            udLogger::log(2, "...defineBank( %s ): ^CFF0000Failed!^c (%d)\f", kBanks[i].name, bank);
            return false;
        }
    }
    udLogger::log(0, "...MemoryMgr::initialize(): ");
    if (s_memory->initialize() != 0) {
        udLogger::log(2, "^CFF0000Failed!^c\f");
        return false;
    }
    udLogger::log(0, "^C00FF00Success!^c\f");
    s_memory->touchMemory();
    return true;
}

void Game_ReportMemory() {
    udLogger::log(0, "^CFFFFFFMemory banks^c\n");
    for (int i = 0; i < s_memory->getBankCount(); ++i) {
        const MemoryBank_s* b = s_memory->getBank(i);
        unsigned int largest = 0;
        int check = s_memory->checkMemory(i, &largest, false);
        udLogger::log(
            0, "......%2d %-10s %-6s size %8u  in use %8u  peak %8u  largest free %8u  allocs %d  frees %d  check %d\n",
            i, b->name, b->type == MEMORY_BANK_HEAP ? "heap" : "linear", b->size, b->bytesInUse, b->peakBytesInUse,
            largest, b->allocCount, b->freeCount, check);
    }
    udLogger::log(0, "\f");
}

void Game_ShutdownMemory() {
    delete s_memory;
    s_memory = nullptr;
}

void Game_BankUse(int bank, unsigned int& inUse, unsigned int& peak, unsigned int& size, const char*& name) {
    const MemoryBank_s* b =
        s_memory && bank >= 0 && bank < s_memory->getBankCount() ? s_memory->getBank(bank) : nullptr;
    inUse = b ? b->bytesInUse : 0;
    peak = b ? b->peakBytesInUse : 0;
    size = b ? b->size : 0;
    name = b ? b->name : "";
}
