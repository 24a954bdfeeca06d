// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit,
// which must not return; it longjmps back into Guarded(). Only the libjpeg
// calls run under that jump, inside plain C-style steps that own no C++
// objects, so no destructor is ever skipped.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/codecs/Resize.Decoder.h"

namespace pm {
namespace {

struct TJpegState {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const uint8_t* data;
    unsigned long size;
    uint8_t* pixels; // output rows, packed
    size_t stride;
    JDIMENSION rows; // rows wanted into pixels by StepRows
};

void OnError(j_common_ptr info) {
    auto* state = reinterpret_cast<TJpegState*>(info->client_data);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->jump, 1);
}

// Warnings of damaged data are not shown, except those that mean the data
// ended before the picture did: the end of the file, or a marker (often the
// end marker) inside the coded data, "premature end of data segment". libjpeg
// would fill the rest with grey and report success, and a half-grey copy of a
// cut-off download is a failure, not a copy.
void OnMessage(j_common_ptr info, int level) {
    if (level == -1 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER))
        OnError(info);
}

// Every scan of a progressive file passes over the whole coefficient buffer;
// a few kilobytes of empty scans could keep a worker busy for minutes. Real
// files have at most a few dozen.
constexpr int kMaxScans = 500;

void OnProgress(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxScans) {
        auto* state = reinterpret_cast<TJpegState*>(info->client_data);
        std::snprintf(state->message, sizeof state->message, "more than %d scans", kMaxScans);
        std::longjmp(state->jump, 1);
    }
}

// The bound of a JPEG's declared size. Huffman coding spends at least one
// bit on the DC value of every block, so the scans that code DC values first
// (every scan of a sequential file, the DC scans of a progressive one) hold
// at least one bit per block of each component they cover; at the least,
// one bit per block of the component with the fewest blocks. Only the
// entropy-coded bytes of those scans count: comment or APPn segments, tables
// and AC scans cannot raise the bound. Arithmetic coding can spend less than
// a bit on a flat block; its bound is looser by 64, which no photograph
// comes near.
constexpr uint64_t kArithmeticBlocksPerBit = 64;

// Entropy-coded bytes of the scans that code DC values first (Ss 0, Ah 0).
// A scan's data runs to the first marker other than a restart marker or a
// stuffed zero; a file cut short ends its last scan.
uint64_t FirstDcScanBytes(TBytes d) {
    uint64_t total = 0;
    size_t p = 2;
    while (p + 1 < d.size()) {
        if (d[p] != 0xFF || d[p + 1] == 0xFF) { // bytes between segments, fill bytes
            ++p;
            continue;
        }
        const uint8_t marker = d[p + 1];
        if (marker == 0xD9) break; // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            p += 2;
            continue;
        }
        if (p + 4 > d.size()) break;
        const size_t length = size_t(d[p + 2]) << 8 | d[p + 3];
        if (length < 2) break;
        const size_t end = p + 2 + length;
        if (marker != 0xDA) {
            p = end;
            continue;
        }
        bool dcFirst = false;
        if (length >= 6 && end <= d.size()) {
            const size_t components = d[p + 4];
            const size_t at = p + 5 + 2 * components; // Ss, Se, Ah/Al
            dcFirst = at + 2 < end && d[at] == 0 && (d[at + 2] >> 4) == 0;
        }
        size_t q = end;
        while (q < d.size()) {
            if (d[q] == 0xFF && q + 1 < d.size()) {
                const uint8_t next = d[q + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    q += 2;
                    continue;
                }
                if (next != 0xFF) break;
            }
            ++q;
        }
        if (dcFirst) total += std::min(q, d.size()) - std::min(end, d.size());
        p = q;
    }
    return total;
}

// Blocks of the component with the fewest, from the frame header read.
uint64_t FewestBlocks(const jpeg_decompress_struct& info) {
    uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        const uint64_t w = (uint64_t(info.image_width) * uint64_t(comp.h_samp_factor) + uint64_t(info.max_h_samp_factor) - 1) /
                           uint64_t(info.max_h_samp_factor);
        const uint64_t h = (uint64_t(info.image_height) * uint64_t(comp.v_samp_factor) + uint64_t(info.max_v_samp_factor) - 1) /
                           uint64_t(info.max_v_samp_factor);
        fewest = std::min(fewest, ((w + 7) / 8) * ((h + 7) / 8));
    }
    return fewest == UINT64_MAX ? 0 : fewest;
}

void CheckCodedBlocks(const jpeg_decompress_struct& info, TBytes data) {
    const uint64_t blocks = FewestBlocks(info);
    const uint64_t bits = FirstDcScanBytes(data) * 8;
    const uint64_t most = info.arith_code ? bits * kArithmeticBlocksPerBit : bits;
    if (blocks > most)
        ThrowDecodeError("JPEG: " + std::to_string(blocks) + " blocks declared, the DC scans hold " +
                         std::to_string(bits) + " bits");
}

// libjpeg's own working memory (the coefficient buffer of a progressive file,
// two bytes per coefficient) for the largest accepted picture in three
// full-size components, plus its tables and row buffers.
constexpr long kJpegWorkingMemory = long(kMaxImagePixels * 3 * 2 + (long(64) << 20));

void StepHeader(TJpegState& s) {
    s.info.mem->max_memory_to_use = kJpegWorkingMemory;
    jpeg_mem_src(&s.info, s.data, s.size);
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&s.info, TRUE);
    switch (s.info.jpeg_color_space) {
    case JCS_GRAYSCALE: s.info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: s.info.out_color_space = JCS_CMYK; break;
    default: s.info.out_color_space = JCS_EXT_BGR; break;
    }
    s.info.dct_method = JDCT_ISLOW;
    jpeg_calc_output_dimensions(&s.info);
}

void StepStart(TJpegState& s) { jpeg_start_decompress(&s.info); }

// Up to s.rows scan lines into s.pixels; fewer only at the end of the picture.
void StepRows(TJpegState& s) {
    const JDIMENSION end = std::min<JDIMENSION>(s.info.output_height, s.info.output_scanline + s.rows);
    for (uint8_t* row = s.pixels; s.info.output_scanline < end; row += s.stride) {
        JSAMPROW target = row;
        jpeg_read_scanlines(&s.info, &target, 1);
    }
}

void StepFinish(TJpegState& s) { jpeg_finish_decompress(&s.info); }

// The only place that catches libjpeg's longjmp.
bool Guarded(TJpegState& s, void (*step)(TJpegState&)) {
    if (setjmp(s.jump)) return false;
    step(s);
    return true;
}

struct TJpegGuard {
    TJpegState& s;
    ~TJpegGuard() { jpeg_destroy_decompress(&s.info); }
};

bool StartsWith(const jpeg_marker_struct* m, const char* tag, size_t n) {
    return m->data_length >= n && std::memcmp(m->data, tag, n) == 0;
}

void TakeMarkers(const jpeg_decompress_struct& info, TDecodedImage& out) {
    std::map<int, std::pair<const JOCTET*, size_t>> iccParts;
    int iccCount = 0;
    bool iccBad = false;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && out.Exif.empty() && StartsWith(m, "Exif\0\0", 6)) {
            out.Exif.assign(m->data + 6, m->data + m->data_length);
        } else if (m->marker == JPEG_APP0 + 2 && StartsWith(m, "ICC_PROFILE\0", 12) &&
                   m->data_length >= 14) {
            const int seq = m->data[12], count = m->data[13];
            if (seq < 1 || seq > count || (iccCount && count != iccCount) ||
                !iccParts.emplace(seq, std::make_pair(m->data + 14, m->data_length - 14)).second)
                iccBad = true;
            iccCount = count;
        }
    }
    // A profile with missing or repeated chunks is dropped rather than guessed.
    if (iccBad || iccParts.empty() || int(iccParts.size()) != iccCount) return;
    for (const auto& [seq, part] : iccParts) out.Icc.insert(out.Icc.end(), part.first, part.first + part.second);
}

} // namespace

// The first frame header, found by walking the markers by their lengths. A
// progressive frame is held whole as coefficients, as StreamJpeg claims.
bool PeekJpeg(TBytes head, TPeekedSize& size) {
    const auto be16 = [&](size_t at) { return uint32_t(head[at]) << 8 | head[at + 1]; };
    size_t at = 2;
    while (at + 4 <= head.size() && head[at] == 0xFF) {
        const uint8_t marker = head[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return false;
        const uint32_t length = be16(at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 10 > head.size()) return false;
            size.Height = be16(at + 5);
            size.Width = be16(at + 7);
            const bool progressive = (marker & 0x03) == 0x02;
            if (progressive) size.LibraryBytes = uint64_t(size.Width) * uint64_t(size.Height) * head[at + 9] * 2;
            return true;
        }
        if (length < 2) return false;
        at += 2 + length;
    }
    return false;
}

bool IsJpeg(TBytes d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

void StreamJpeg(TBytes data, TRowSink& sink) {
    TJpegState s{};
    s.info.err = jpeg_std_error(&s.error);
    s.error.error_exit = OnError;
    s.error.emit_message = OnMessage;
    s.info.client_data = &s;
    s.progress.progress_monitor = OnProgress;
    s.info.progress = &s.progress;
    s.data = data.data();
    s.size = static_cast<unsigned long>(data.size());
    jpeg_create_decompress(&s.info);
    TJpegGuard guard{s};

    if (!Guarded(s, StepHeader)) ThrowDecodeError(std::string("JPEG: ") + s.message);
    CheckDeclaredSize(s.info.output_width, s.info.output_height);
    CheckCodedBlocks(s.info, data);
    TDecodedImage header;
    // Rows go in bunches of 16 (a whole iMCU row of 4:2:0) into the sink's room.
    constexpr int32_t kBunch = 16;
    // A progressive file is held whole as coefficients (two bytes each, at
    // most one per pixel and component) until its last scan.
    if (s.info.progressive_mode || s.info.buffered_image)
        header.ClaimFor(s.info.output_width, s.info.output_height, kBunch,
                        uint64_t(s.info.image_width) * s.info.image_height * uint64_t(s.info.num_components) * 2, sink);
    header.Width = int32_t(s.info.output_width);
    header.Height = int32_t(s.info.output_height);
    header.Layout = s.info.out_color_space == JCS_GRAYSCALE ? TSampleLayout::Gray
                    : s.info.out_color_space == JCS_CMYK    ? TSampleLayout::Cmyk
                                                            : TSampleLayout::Bgr;
    if (int(header.Channels()) != s.info.output_components) ThrowDecodeError("JPEG: unexpected components");
    TakeMarkers(s.info, header);
    const TSampleLayout layout = header.Layout;
    // Adobe writes CMYK and YCCK JPEGs with inverted values (255 = no ink).
    const bool inverted = layout == TSampleLayout::Cmyk && s.info.saw_Adobe_marker;
    s.stride = header.Stride();
    const int32_t height = header.Height;
    sink.Begin(header, false);

    if (!Guarded(s, StepStart)) ThrowDecodeError(std::string("JPEG: ") + s.message);
    while (s.info.output_scanline < s.info.output_height) {
        const int32_t y = int32_t(s.info.output_scanline);
        const int32_t rows = std::min(kBunch, height - y);
        s.pixels = sink.Room(y, rows).Samples;
        s.rows = JDIMENSION(rows);
        if (!Guarded(s, StepRows)) ThrowDecodeError(std::string("JPEG: ") + s.message);
        const int32_t got = int32_t(s.info.output_scanline) - y;
        if (inverted)
            for (size_t k = 0; k < s.stride * size_t(got); ++k) s.pixels[k] = uint8_t(255 - s.pixels[k]);
        sink.Done(y, got);
    }
    if (s.info.output_scanline != JDIMENSION(height) || !Guarded(s, StepFinish))
        ThrowDecodeError(std::string("JPEG: ") + s.message);
}

void DecodeJpeg(TBytes data, TDecodedImage& out) {
    TCollectRows rows(out);
    StreamJpeg(data, rows);
}

} // namespace pm
