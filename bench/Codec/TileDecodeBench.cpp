// Per-tile decode time for three kinds of screen content, each beside libjpeg-turbo decoding the
// same pixels at the same quality (the anchor) and memcpy of the decoded bytes (the limit), all
// in the same iterations. Counters: us/tile (ours), jpeg_us, memcpy_us, jpeg/ours (above 1 means
// faster than libjpeg-turbo), ours/memcpy, and the payload sizes and PSNR of both codecs.
//
// Tiles: I at factor 1 with 4:4:4, I at factor 2 with 4:2:0, and P tiles of 16 sub-blocks; the
// anchor for a P tile is the same 16 blocks as one 32 x 32 picture.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Codec/Shared/TBCodecConfig.h"
#include "Codec/Shared/TBColorConvert.h"
#include "Codec/Shared/TBInverseDCT.h"
#include "Codec/Shared/TBTileDecode.h"
#include "TileEncoder/TileEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kQuality = 75;
constexpr int kTilesX = 8, kTilesY = 4;  // tiles per content, cycled through
constexpr int kPSubBlocks = 16;

enum class Content { Flat, Interface, Photo };
enum class Kind { I444, I420Half, P16 };

vxenc::Image contentImage(Content c) {
    const int w = kTilesX * 64, h = kTilesY * 64;
    switch (c) {
    case Content::Flat: return vxenc::flatImage(w, h, 40, 120, 200);
    case Content::Interface: return vxenc::desktopImage(w, h, 7);
    default: return vxenc::photoImage(w, h, 7);
    }
}

// A 64 x 64 tile (or the 16 sub-blocks of a P tile as a 32 x 32 picture) cut from the image.
vxenc::Image cutTile(const vxenc::Image& image, int tx, int ty, Kind kind) {
    const int side = kind == Kind::P16 ? 32 : 64;
    vxenc::Image out(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // P tiles: sub-blocks at columns 0, 2, 4, 6 and rows 0, 2, 4, 6 of the tile.
            const int sx = kind == Kind::P16 ? (x / 8) * 16 + x % 8 : x;
            const int sy = kind == Kind::P16 ? (y / 8) * 16 + y % 8 : y;
            std::memcpy(out.at(x, y), image.at(tx * 64 + sx, ty * 64 + sy), 4);
        }
    return out;
}

Bytes encodeJpeg(const vxenc::Image& img, bool subsampled) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kQuality, TRUE);
    c.dct_method = JDCT_ISLOW;
    c.optimize_coding = TRUE;
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = subsampled ? 2 : 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.at(0, static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes out(mem, mem + size);
    std::free(mem);
    return out;
}

// One decompressor for the whole run, as a decoder thread would keep one.
struct JpegDecoder {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    JpegDecoder() {
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&d); }
    void decode(const Bytes& jpeg, uint8_t* out, int stride) {
        jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGRA;
        d.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = out + static_cast<size_t>(d.output_scanline) * static_cast<size_t>(stride);
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
    }
};

double psnr(const uint8_t* a, const uint8_t* b, int pixels) {
    double se = 0;
    for (int i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k) {
            const double d = double(a[4 * i + k]) - double(b[4 * i + k]);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * 3 * pixels / se);
}

struct Case {
    std::vector<Bytes> tiles, jpegs;
    std::vector<vxenc::Image> sources;  // what each tile shows
    TBQTableSet tables{};
};

Case prepare(Content content, Kind kind) {
    Case c;
    const vxenc::TileEncoder encoder({vxenc::qTablesForQuality(kQuality)});
    TBCodecConfig config(encoder.codecConfig());
    TBCodecSetQTables(&config, c.tables);
    const vxenc::Image image = contentImage(content);
    std::vector<uint8_t> positions;
    for (int col = 0; col < 8; col += 2)
        for (int row = 0; row < 8; row += 2) positions.push_back(static_cast<uint8_t>(col << 4 | row));
    for (int ty = 0; ty < kTilesY; ++ty)
        for (int tx = 0; tx < kTilesX; ++tx) {
            vxenc::TileOptions o;
            o.x = static_cast<uint8_t>(tx);
            o.y = static_cast<uint8_t>(ty);
            o.generation = 1;
            o.factor = kind == Kind::I420Half ? 2 : 1;
            o.subsampled = kind == Kind::I420Half;
            const uint8_t* tile = image.at(tx * 64, ty * 64);
            Bytes m = kind == Kind::P16 ? encoder.encodePTile(tile, image.stride(), positions, o)
                                        : encoder.encodeTile(tile, image.stride(), o);
            if (m.empty()) std::fprintf(stderr, "tile not encoded\n");
            c.tiles.push_back(std::move(m));
            c.sources.push_back(cutTile(image, tx, ty, kind));
            c.jpegs.push_back(encodeJpeg(c.sources.back(), kind == Kind::I420Half));
        }
    return c;
}

void tileBench(benchmark::State& state, Content content, Kind kind) {
    const Case c = prepare(content, kind);
    const size_t n = c.tiles.size();
    const int side = kind == Kind::P16 ? 32 : 64;
    const size_t bytes = static_cast<size_t>(side * side * 4);
    auto slot = std::make_unique<TBTileSlot>();
    auto scratch = std::make_unique<TBPTileScratch>();
    std::vector<uint8_t> jpegOut(16384), copyOut(16384), copyIn(16384, 1);
    JpegDecoder jpeg;

    // Quality of both, once.
    double ours = 0, theirs = 0, ourBytes = 0, theirBytes = 0;
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> pixels(bytes);
        if (kind == Kind::P16) {
            TBDecodeTileP(c.tiles[i].data(), c.tiles[i].size(), scratch.get(), c.tables);
            TBMergePTile(scratch.get(), slot.get());
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    std::memcpy(&pixels[static_cast<size_t>((y * 32 + x) * 4)],
                                slot->pixels + ((y / 8) * 16 + y % 8) * 256 + ((x / 8) * 16 + x % 8) * 4, 4);
        } else {
            TBDecodeTileI(c.tiles[i].data(), c.tiles[i].size(), slot.get(), c.tables);
            std::memcpy(pixels.data(), slot->pixels, bytes);
        }
        ours += psnr(pixels.data(), c.sources[i].pixels.data(), side * side);
        jpeg.decode(c.jpegs[i], jpegOut.data(), side * 4);
        theirs += psnr(jpegOut.data(), c.sources[i].pixels.data(), side * side);
        ourBytes += static_cast<double>(c.tiles[i].size());
        theirBytes += static_cast<double>(c.jpegs[i].size());
    }

    double oursSeconds = 0, jpegSeconds = 0, copySeconds = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Bytes& m = c.tiles[i];
        const auto t0 = Clock::now();
        if (kind == Kind::P16) {
            TBDecodeTileP(m.data(), m.size(), scratch.get(), c.tables);
            TBMergePTile(scratch.get(), slot.get());
        } else {
            TBDecodeTileI(m.data(), m.size(), slot.get(), c.tables);
        }
        const auto t1 = Clock::now();
        jpeg.decode(c.jpegs[i], jpegOut.data(), side * 4);
        const auto t2 = Clock::now();
        std::memcpy(copyOut.data(), copyIn.data(), bytes);
        benchmark::ClobberMemory();
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(slot->pixels[0]);
        const double mine = std::chrono::duration<double>(t1 - t0).count();
        oursSeconds += mine;
        jpegSeconds += std::chrono::duration<double>(t2 - t1).count();
        copySeconds += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(mine);
        i = (i + 1) % n;
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["us/tile"] = oursSeconds / it * 1e6;
    state.counters["jpeg_us"] = jpegSeconds / it * 1e6;
    state.counters["memcpy_us"] = copySeconds / it * 1e6;
    state.counters["jpeg/ours"] = jpegSeconds / oursSeconds;
    state.counters["ours/memcpy"] = oursSeconds / copySeconds;
    state.counters["bytes"] = ourBytes / static_cast<double>(n);
    state.counters["jpeg_bytes"] = theirBytes / static_cast<double>(n);
    state.counters["psnr"] = ours / static_cast<double>(n);
    state.counters["jpeg_psnr"] = theirs / static_cast<double>(n);
}

// The two paths of the hot kernels, side by side.
void idct(benchmark::State& state, bool simd) {
    int16_t coef[64], q[64];
    for (int k = 0; k < 64; ++k) {
        coef[k] = static_cast<int16_t>(k % 7 == 0 ? (k * 13) % 41 - 20 : 0);
        q[k] = static_cast<int16_t>(2 + k);
    }
    uint8_t out[64];
    for (auto _ : state) {
#if defined(TB_HAVE_SSE2_IDCT)
        if (simd)
            TBInverseDCT8x8SSE2(coef, q, out, 8);
        else
#endif
            TBInverseDCT8x8Scalar(coef, q, out, 8);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}

void color(benchmark::State& state, bool simd) {
    std::vector<uint8_t> y(4096), co(4096), cg(4096), out(16384);
    for (size_t i = 0; i < 4096; ++i) {
        y[i] = static_cast<uint8_t>(i * 7);
        co[i] = static_cast<uint8_t>(i * 3);
        cg[i] = static_cast<uint8_t>(i * 5);
    }
    for (auto _ : state) {
#if defined(TB_HAVE_SSE2_COLOR)
        if (simd)
            TBYCoCg444ToBGRASSE2(y.data(), co.data(), cg.data(), out.data(), 4096);
        else
#endif
            TBYCoCg444ToBGRAScalar(y.data(), co.data(), cg.data(), out.data(), 4096);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void registerAll() {
    const struct {
        const char* name;
        Content content;
    } contents[] = {{"flat", Content::Flat}, {"interface", Content::Interface}, {"photo", Content::Photo}};
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"I_f1_444", Kind::I444}, {"I_f2_420", Kind::I420Half}, {"P_16blocks", Kind::P16}};
    for (const auto& k : kinds)
        for (const auto& c : contents)
            benchmark::RegisterBenchmark((std::string("Tile/") + k.name + "/" + c.name).c_str(), tileBench, c.content,
                                         k.kind)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Kernel/IDCT8x8/scalar", idct, false);
    benchmark::RegisterBenchmark("Kernel/IDCT8x8/sse2", idct, true);
    benchmark::RegisterBenchmark("Kernel/YCoCg444_4096px/scalar", color, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Kernel/YCoCg444_4096px/sse2", color, true)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
