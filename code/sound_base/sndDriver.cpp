// The driver base: nothing but its bank-7 memory.
#include "SoundBase_internal.h"

sndDriver::sndDriver() {}

sndDriver::~sndDriver() {}

void* sndDriver::operator new(size_t size) noexcept { return SoundBase::alloc(size); }

void sndDriver::operator delete(void* pointer) { SoundBase::free(pointer); }
