// The encoder half of bench/quality.sh (a plain program, not a Google
// Benchmark one):
//   bench_QualityCodec reference SOURCE EDGE OUT.png
//       the source as the pipeline sees it before encoding, reduced to EDGE
//   bench_QualityCodec encode REFERENCE.png standard|compact OUTDIR RUNS Q...
//       one JPEG per quality into OUTDIR/Q.jpg; prints "Q BYTES MS POOLMS"
//       lines: the median wall time of RUNS encodes on one thread, and with
//       the program's thread pool
#include "imaging/Resize.Encode.h"
#include "imaging/Resize.Imaging.h"
#include "imaging/Resize.Parallel.h"
#include "imaging/Resize.Scale.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

int Usage() {
    std::cerr << "usage: bench_QualityCodec reference SOURCE EDGE OUT.png | encode REF.png MODE OUTDIR RUNS Q...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) try {
    if (argc < 2) return Usage();
    const std::string what = argv[1];
    pm::ConfigureImaging({false});
    if (what == "reference" && argc == 5) {
        pm::TImage image;
        const std::vector<uint8_t> bytes = ReadAll(argv[2]);
        pm::DecodeImageBytes(image, bytes.data(), bytes.size(), std::stoi(argv[3]));
        pm::ScaleToEdge(image, std::stoi(argv[3]));
        image.Alpha.clear();
        WriteAll(argv[4], pm::EncodePng(image));
        return 0;
    }
    if (what == "encode" && argc >= 7) {
        pm::TImage image;
        const std::vector<uint8_t> bytes = ReadAll(argv[2]);
        pm::DecodeImageBytes(image, bytes.data(), bytes.size());
        image.Alpha.clear();
        pm::TEncodeSettings settings;
        settings.Compact = std::string(argv[3]) == "compact";
        const std::string dir = argv[4];
        const int runs = std::max(1, std::stoi(argv[5]));
        for (int i = 6; i < argc; ++i) {
            const int q = std::stoi(argv[i]);
            std::vector<uint8_t> out;
            double median[2];
            for (int pool = 0; pool < 2; ++pool) {
                pm::SetMaxThreads(pool ? 0 : 1);
                std::vector<double> ms;
                for (int r = 0; r < runs; ++r) {
                    const auto t0 = std::chrono::steady_clock::now();
                    std::string detail;
                    if (!pm::EncodeJpeg(image, q, out, &detail, settings)) {
                        std::cerr << "encode failed: " << detail << "\n";
                        return 1;
                    }
                    ms.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
                std::sort(ms.begin(), ms.end());
                median[pool] = ms[ms.size() / 2];
            }
            WriteAll(dir + "/" + std::to_string(q) + ".jpg", out);
            std::printf("%d %zu %.2f %.2f\n", q, out.size(), median[0], median[1]);
        }
        return 0;
    }
    return Usage();
} catch (const std::exception& e) {
    std::cerr << "bench_QualityCodec: " << e.what() << "\n";
    return 1;
}
