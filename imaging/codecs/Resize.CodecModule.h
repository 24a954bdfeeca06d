#pragma once
// Codec modules: the decoders whose libraries are costly to load live in
// loadable modules of the program's own (photominify-heif.so for HEIF and
// AVIF, photominify-jxl.so, photominify-raw.so, photominify-tiff.so,
// photominify-webp.so, photominify-gif.so), opened on the first file of
// their format. Loading libheif with the codecs behind it, libjxl with
// libhwy, and LibRaw (their constructors and relocations) took well over half
// of the command line's start; libtiff with its compression libraries, libwebp
// and giflib cost the rest of what a program that links them pays at every
// start, even for a batch of JPEGs. The watermark's text rendering is a module
// of the same kind (imaging/Resize.TextModule.h).
//
// The boundary: a module's one exported symbol, its entry (kCodecModuleEntry
// for a decoder, defined by its Resize.Decode<Format>.Module.cpp), is a C
// function that cannot fail or throw and returns the module's record (here a
// TCodecModule).
// The functions in it are C++ functions of the same build, called as any
// other: they throw pm::Error and std::bad_alloc, which unwind through the
// module into DecodeImage. That is sound because module and program come from
// one build with one compiler and share one C++ runtime in one process.
// The head that starts every record carries the build's module fingerprint
// (a hash of the headers both sides are compiled with, made by the build:
// cmake/ModuleFingerprint.cmake), so a module of another build, even one whose
// only change is a field of TDecodedImage or a virtual of TRowSink that alters
// no mangled name, is turned away before any of its code is called.
//
// A module does not link the core: the core functions it calls (the decode
// error, the size checks, the memory claims, the processor count) are taken
// from the program that loads it, which exports them
// (cmake/CodecModuleHost.list). So the process keeps one memory budget and
// one translation catalogue, not a second copy inside each module.
#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {

// The start of every module's record. Its own form never changes; Form 1 was
// a bare interface number, which modules of older builds still carry there.
struct TModuleHead {
    uint32_t Form;           // kModuleForm
    const char* Fingerprint; // kModuleFingerprint of the module's build (imaging/Resize.ModuleFingerprint.h)
};
inline constexpr uint32_t kModuleForm = 2;

inline constexpr const char* kCodecModuleEntry = "pm_codec_module";

struct TCodecModule {
    TModuleHead Head;
    void (*Decode)(TBytes data, TDecodedImage& out);
    void (*Stream)(TBytes data, TRowSink& sink); // nullptr: the library gives the picture only whole
    // A content test that needs the library itself; nullptr where the core's
    // test of the signature settles it.
    bool (*Matches)(TBytes data);
};

// Every module's entry: its record, which starts with a TModuleHead.
using TModuleEntry = const void* (*)() noexcept;

// Defines a module's entry, PM_MODULE_ENTRY(codec, gif) { return &record; }:
// pm_codec_module, the one symbol a module file exports, or, in a build that
// links the modules into the programs (PM_LINKED_MODULES, for sanitizers and
// debuggers), pm_codec_module_gif, found through the table of
// Resize.LinkedModules.cpp.
#ifdef PM_LINKED_MODULES
#define PM_MODULE_ENTRY(kind, name) extern "C" const void* pm_##kind##_module_##name() noexcept
#else
#define PM_MODULE_ENTRY(kind, name) \
    extern "C" __attribute__((visibility("default"))) const void* pm_##kind##_module() noexcept
#endif

// The record of the module linked into the program under that file name;
// nullptr in a build of loadable modules, or for a name it does not link.
const void* LinkedModule(const char* file) noexcept;

// Loads the program's module file (a file name in the module folder) on first
// use, once per process, and returns the record its entry gives; nullptr and
// why (naming the module) when the module is missing, cannot be loaded, lacks
// the entry or comes from another build (another fingerprint). A failure is
// not remembered: the next call tries again.
const void* LoadModule(const char* file, const char* entry, std::string& error);

enum class TCodecModuleId { Heif, Jxl, Raw, Tiff, Webp, Gif };

// Rows of the decoder table for the module formats: they load the module on
// first use (once per process) and call its decoder. A module that is
// missing or cannot be loaded raises the decode message with a detail naming
// the module, for every file of its format.
template <TCodecModuleId M>
void ModuleDecode(TBytes data, TDecodedImage& out);
template <TCodecModuleId M>
void ModuleStream(TBytes data, TRowSink& sink);
// The module's own content test; false when the module cannot be loaded.
template <TCodecModuleId M>
bool ModuleMatches(TBytes data);

// Tests: look for every module (the text module too) in folder from now on
// (empty: the program's own module folder again); modules loaded before are
// forgotten (not unloaded).
void SetModuleFolderForTests(const std::filesystem::path& folder);

// The RAW module's content test for files with a plain TIFF header: LibRaw's
// parser decides whether they are camera RAW (DNG, CR2, NEF, ARW, ...).
bool IsRawTiff(TBytes data);

} // namespace pm
