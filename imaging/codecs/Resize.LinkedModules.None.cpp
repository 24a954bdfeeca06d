// A build of loadable modules links none into the programs
// (Resize.LinkedModules.cpp is the other case).
#include "imaging/codecs/Resize.CodecModule.h"

namespace pm {

const void* LinkedModule(const char*) noexcept { return nullptr; }

} // namespace pm
