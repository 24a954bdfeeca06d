#include "imaging/codecs/Resize.CodecModule.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "imaging/Resize.ModuleFingerprint.h"
#include "platform/Modules.h"

// Folders relative to the program's folder, set by cmake/CodecModules.cmake:
// the installed layout (bin/ to lib/photominify/modules/) and the build tree's.
#ifndef PM_CODEC_MODULE_DIR
#error "PM_CODEC_MODULE_DIR must name the installed module folder relative to the program's"
#endif
#ifndef PM_CODEC_MODULE_BUILD_DIR
#error "PM_CODEC_MODULE_BUILD_DIR must name the build tree's module folder relative to the program's"
#endif

namespace pm {
namespace {

struct TModuleFile {
    const char* Format;
    const char* File; // the module target's file name in cmake/CodecModules.cmake
};
// In the order of TCodecModuleId.
constexpr std::array<TModuleFile, 6> kModuleFiles = {{
    {"HEIF", "photominify-heif.so"},
    {"JPEG XL", "photominify-jxl.so"},
    {"RAW", "photominify-raw.so"},
    {"TIFF", "photominify-tiff.so"},
    {"WebP", "photominify-webp.so"},
    {"GIF", "photominify-gif.so"},
}};

const TModuleFile& FileOf(TCodecModuleId id) { return kModuleFiles[size_t(id)]; }

struct TModules {
    std::mutex lock;
    bool testFolder = false;
    std::filesystem::path folder;
    std::map<std::string, const void*, std::less<>> loaded; // file name -> record
};

TModules& Modules() {
    static TModules modules;
    return modules;
}

} // namespace

const void* LoadModule(const char* file, const char* entry, std::string& error) {
    TModules& m = Modules();
    const std::lock_guard<std::mutex> hold(m.lock);
    if (const auto it = m.loaded.find(std::string_view(file)); it != m.loaded.end()) return it->second;
    // A test's own folder means the files in it, even where the program links its modules.
    if (!m.testFolder)
        if (const void* linked = LinkedModule(file)) return linked;
    const std::filesystem::path folder =
        m.testFolder ? m.folder : platform::ModuleFolder(PM_CODEC_MODULE_DIR, PM_CODEC_MODULE_BUILD_DIR);
    if (folder.empty()) {
        error = std::string("module ") + file + ": no module folder beside the program";
        return nullptr;
    }
    const std::filesystem::path path = folder / file;
    void* symbol = platform::ModuleSymbol(path, entry, error);
    if (!symbol) {
        error = std::string("module ") + file + ": " + error; // the system's words name the path
        return nullptr;
    }
    const void* record = reinterpret_cast<TModuleEntry>(symbol)();
    // Form first: a module of an older form has no fingerprint to read.
    const auto* head = static_cast<const TModuleHead*>(record);
    if (!head || head->Form != kModuleForm || !head->Fingerprint ||
        std::strcmp(head->Fingerprint, kModuleFingerprint) != 0) {
        error = "module " + path.string() + ": of another build";
        return nullptr;
    }
    m.loaded.emplace(file, record);
    return record;
}

namespace {

// The codec module, loaded now if it is not yet; nullptr and why otherwise.
const TCodecModule* TryLoad(TCodecModuleId id, std::string& error) {
    const TModuleFile& file = FileOf(id);
    const auto* codec =
        static_cast<const TCodecModule*>(LoadModule(file.File, kCodecModuleEntry, error));
    if (codec && !codec->Decode) {
        error = std::string("module ") + file.File + ": of another build";
        return nullptr;
    }
    return codec;
}

const TCodecModule& Load(TCodecModuleId id) {
    std::string error;
    const TCodecModule* codec = TryLoad(id, error);
    if (!codec) ThrowDecodeError(std::string(FileOf(id).Format) + ": " + error);
    return *codec;
}

} // namespace

// Sanitizer builds: the sanitizer runtimes of GCC 12 and LLVM 14 misread
// some blocks of dynamic thread-local storage, which the libraries loaded
// with a module use where linked ones used static storage, as blocks of an
// old glibc, and their leak check then crashes at exit (google/sanitizers
// issue 1322). Their __tls_get_addr interception is therefore off; the leak
// check does not scan those blocks then. ASAN_OPTIONS still overrides this.
#if defined(__SANITIZE_ADDRESS__)
#define PM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PM_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef PM_ADDRESS_SANITIZER
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

template <TCodecModuleId M>
void ModuleDecode(TBytes data, TDecodedImage& out) {
    Load(M).Decode(data, out);
}

template <TCodecModuleId M>
void ModuleStream(TBytes data, TRowSink& sink) {
    const TCodecModule& codec = Load(M);
    if (!codec.Stream) ThrowDecodeError(std::string(FileOf(M).Format) + ": the module gives no rows");
    codec.Stream(data, sink);
}

template <TCodecModuleId M>
bool ModuleMatches(TBytes data) {
    std::string error;
    const TCodecModule* codec = TryLoad(M, error);
    return codec && codec->Matches && codec->Matches(data);
}

template void ModuleDecode<TCodecModuleId::Heif>(TBytes, TDecodedImage&);
template void ModuleDecode<TCodecModuleId::Jxl>(TBytes, TDecodedImage&);
template void ModuleDecode<TCodecModuleId::Raw>(TBytes, TDecodedImage&);
template void ModuleDecode<TCodecModuleId::Tiff>(TBytes, TDecodedImage&);
template void ModuleDecode<TCodecModuleId::Webp>(TBytes, TDecodedImage&);
template void ModuleDecode<TCodecModuleId::Gif>(TBytes, TDecodedImage&);
template void ModuleStream<TCodecModuleId::Heif>(TBytes, TRowSink&);
template void ModuleStream<TCodecModuleId::Jxl>(TBytes, TRowSink&);
template void ModuleStream<TCodecModuleId::Raw>(TBytes, TRowSink&);
template void ModuleStream<TCodecModuleId::Tiff>(TBytes, TRowSink&);
template void ModuleStream<TCodecModuleId::Webp>(TBytes, TRowSink&);
template bool ModuleMatches<TCodecModuleId::Raw>(TBytes);

void SetModuleFolderForTests(const std::filesystem::path& folder) {
    TModules& m = Modules();
    const std::lock_guard<std::mutex> hold(m.lock);
    m.testFolder = !folder.empty();
    m.folder = folder;
    m.loaded.clear();
}

// ---- content tests of the module formats ------------------------------------
// They stay in the core: finding a file's format must not load a library.

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool Starts(TBytes d, size_t pos, const char* text) {
    const size_t n = std::strlen(text);
    return d.size() >= pos + n && std::memcmp(d.data() + pos, text, n) == 0;
}

bool IsHeifBrand(const uint8_t* b) {
    static constexpr const char* kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm",
                                              "hevs", "mif1", "msf1", "mif2", "miaf", "avif", "avis"};
    for (const char* brand : kBrands)
        if (std::memcmp(b, brand, 4) == 0) return true;
    return false;
}

} // namespace

// An ISO base media file whose ftyp box names a HEIF or AVIF brand. Other
// ISO files (MP4, Canon CR3) do not name one.
bool IsHeif(TBytes d) {
    if (d.size() < 16 || std::memcmp(d.data() + 4, "ftyp", 4) != 0) return false;
    const size_t boxSize = std::min<size_t>(U32(d.data()), d.size());
    if (boxSize < 16) return false;
    if (IsHeifBrand(d.data() + 8)) return true;
    for (size_t p = 16; p + 4 <= boxSize; p += 4)
        if (IsHeifBrand(d.data() + p)) return true;
    return false;
}

bool IsJxl(TBytes d) {
    static constexpr uint8_t kContainer[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    return (d.size() >= 2 && d[0] == 0xFF && d[1] == 0x0A) ||
           (d.size() >= 12 && std::memcmp(d.data(), kContainer, 12) == 0);
}

bool IsTiff(TBytes d) {
    if (d.size() < 8) return false;
    return (d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0) ||
           (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43));
}

bool IsWebp(TBytes d) { return Starts(d, 0, "RIFF") && Starts(d, 8, "WEBP"); }

bool IsGif(TBytes d) { return Starts(d, 0, "GIF87a") || Starts(d, 0, "GIF89a"); }

// RAW containers with their own signature are recognised by it. The TIFF-based
// ones (DNG, CR2, NEF, NRW, ARW, SR2, SRF, PEF, SRW, ...) share the plain TIFF
// header, so for those LibRaw's parser decides, in the RAW module; this row
// sits before TIFF in the table and is never asked about formats recognised
// earlier (JPEG, PNG, ...). So the first TIFF file of a process loads the RAW
// module too, and without that module a TIFF-based RAW file is read as the
// TIFF it also is (its preview, as far as libtiff reads it).
bool IsRaw(TBytes d) {
    if (Starts(d, 0, "II") && Starts(d, 6, "HEAPCCDR")) return true;          // CRW
    if (Starts(d, 4, "ftypcrx ")) return true;                                // CR3
    if (Starts(d, 0, "FUJIFILMCCD-RAW ")) return true;                        // RAF
    if (Starts(d, 0, "IIRO") || Starts(d, 0, "IIRS") || Starts(d, 0, "MMOR")) // ORF
        return true;
    if (d.size() >= 8 && Starts(d, 0, "IIU") && d[3] == 0) return true; // RW2, Panasonic RAW
    if (Starts(d, 25, "ARECOYK")) return true;                          // Kyocera RAW
    const bool tiffHeader = d.size() >= 8 && ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) ||
                                              (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42));
    return tiffHeader && ModuleMatches<TCodecModuleId::Raw>(d);
}

} // namespace pm
