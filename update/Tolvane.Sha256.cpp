#include "update/Tolvane.Sha256.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "platform/Files.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace pm {
namespace {

class TDigest {
public:
    TDigest() : FCtx(EVP_MD_CTX_new()) {
        if (!FCtx || EVP_DigestInit_ex(FCtx.get(), EVP_sha256(), nullptr) != 1)
            throw Error(Tr("Die SHA-256-Prüfsumme konnte nicht berechnet werden."), "EVP_DigestInit_ex");
    }
    void Update(const void* data, size_t size) {
        if (EVP_DigestUpdate(FCtx.get(), data, size) != 1)
            throw Error(Tr("Die SHA-256-Prüfsumme konnte nicht berechnet werden."), "EVP_DigestUpdate");
    }
    std::string FinalHex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(FCtx.get(), md, &len) != 1)
            throw Error(Tr("Die SHA-256-Prüfsumme konnte nicht berechnet werden."), "EVP_DigestFinal_ex");
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (unsigned int i = 0; i < len; ++i) {
            hex += kHex[md[i] >> 4];
            hex += kHex[md[i] & 15];
        }
        return hex;
    }

private:
    struct TFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, TFree> FCtx;
};

[[noreturn]] void ThrowUnreadable(const std::filesystem::path& file, const std::error_code& ec, const char* operation) {
    throw Error(Tr("Die Datei \"") + file.string() + Tr("\" konnte nicht gelesen werden. ") + ec.message(), operation);
}

} // namespace

std::string Sha256Hex(std::string_view bytes) {
    TDigest d;
    d.Update(bytes.data(), bytes.size());
    return d.FinalHex();
}

std::string Sha256HexOfFile(const std::filesystem::path& file) {
    std::error_code ec;
    platform::TFileReader reader;
    if (!reader.Open(file, ec)) ThrowUnreadable(file, ec, "open");
    TDigest d;
    std::vector<char> buffer(1 << 16);
    while (const size_t n = reader.Read(buffer.data(), buffer.size(), ec)) d.Update(buffer.data(), n);
    if (ec) ThrowUnreadable(file, ec, "read");
    return d.FinalHex();
}

} // namespace pm
