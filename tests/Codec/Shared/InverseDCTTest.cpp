/*
 * Checks the 8 x 8 inverse DCT against libjpeg's integer transform. Random coefficient blocks and
 * tables are written into a grayscale JPEG through the coefficient interface, decoded with the
 * integer method, and compared sample by sample. Samples whose exact value is out of range are
 * skipped. Fixed cases then pin down results where intermediates leave 16 bits. When SSE2 is built
 * in, its output must equal the scalar output on random blocks at two strides. libjpeg errors are
 * turned into a longjmp back to the calling helper, which reports the formatted message.
 */
#include "Codec/Shared/TBInverseDCT.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace codec_test {
namespace {

using Block = std::array<int16_t, 64>;

// ---- The oracle: blocks written as a grayscale JPEG through the coefficient interface and read
// back with the integer transform.

struct JpegError {
    // Kept as the first member, so the library's error pointer can be cast back to the whole
    // JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit on error: formats the message into the struct, then jumps back
// to the setjmp of the helper that was running.
void onJpegError(j_common_ptr c) {
    JpegError* e = reinterpret_cast<JpegError*>(c->err);
    (*c->err->format_message)(c, e->message);
    longjmp(e->jump, 1);
}

// No C++ objects live in these frames, so the long jumps skip no destructor.
bool writeCoefficients(const Block* blocks, int bw, int bh, const unsigned int* table, unsigned char** jpeg,
                       unsigned long* size, char* message) {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    // setjmp returns nonzero only after onJpegError jumps. The message is then copied out and the
    // compressor destroyed before reporting failure.
    if (setjmp(err.jump)) {
        std::strcpy(message, err.message);
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    // libjpeg allocates the output buffer. The caller frees it with std::free after reading.
    jpeg_mem_dest(&c, jpeg, size);
    c.image_width = static_cast<JDIMENSION>(bw * 8);
    c.image_height = static_cast<JDIMENSION>(bh * 8);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // A scale of 100 keeps the table values as given. FALSE allows values beyond the baseline
    // limit of 255.
    jpeg_add_quant_table(&c, 0, table, 100, FALSE);
    c.optimize_coding = TRUE;
    jvirt_barray_ptr arrays[1];
    // One virtual array of bh rows of bw blocks, zeroed up front (TRUE), for the single component.
    arrays[0] = (*c.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, TRUE,
                                              static_cast<JDIMENSION>(bw), static_cast<JDIMENSION>(bh), 1);
    // The arrays must be accessed only after jpeg_write_coefficients has set them up. The data is
    // written out at jpeg_finish_compress.
    jpeg_write_coefficients(&c, arrays);
    for (int by = 0; by < bh; ++by) {
        JBLOCKARRAY row = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[0],
                                                       static_cast<JDIMENSION>(by), 1, TRUE);
        for (int bx = 0; bx < bw; ++bx)
            for (int k = 0; k < 64; ++k) row[0][bx][k] = blocks[by * bw + bx][k];
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

bool readSamples(const unsigned char* jpeg, unsigned long size, uint8_t* samples, int width, char* message) {
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    if (setjmp(err.jump)) {
        std::strcpy(message, err.message);
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg, size);
    jpeg_read_header(&d, TRUE);
    // Set after jpeg_read_header, which resets the decompression defaults. JDCT_ISLOW is the
    // library's accurate integer transform.
    d.dct_method = JDCT_ISLOW;
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        // Each output scanline goes to its own row of the caller's buffer, width bytes apart.
        JSAMPROW row = samples + static_cast<size_t>(d.output_scanline) * static_cast<size_t>(width);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// The exact transform's value before the +128 and the clamp.
double exactSample(const Block& coef, const int16_t* q, int r, int c) {
    // Sums the textbook 2-D inverse DCT over dequantised coefficients (coef x q), with 1/sqrt(2)
    // for each zero frequency and an overall 1/4. Zero terms are skipped.
    double s = 0;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const double f = coef[v * 8 + u] * q[v * 8 + u];
            if (f == 0) continue;
            const double cu = u ? 1 : M_SQRT1_2, cv = v ? 1 : M_SQRT1_2;
            s += cu * cv * f * std::cos((2 * c + 1) * u * M_PI / 16) * std::cos((2 * r + 1) * v * M_PI / 16);
        }
    return s / 4;
}

int16_t randomIn(std::mt19937& rng, int limit) {
    // Uniform in -limit..limit inclusive. A limit of 0 always gives 0.
    return static_cast<int16_t>(static_cast<int>(rng() % static_cast<unsigned>(2 * limit + 1)) - limit);
}

TEST(InverseDCT, MatchesTheIntegerTransformOfLibjpeg) {
    std::mt19937 rng(20240611);
    const int bw = 32, bh = 24, images = 24;
    size_t blocksCompared = 0, samplesCompared = 0, samplesSkipped = 0;
    std::vector<Block> blocks(static_cast<size_t>(bw * bh));
    std::vector<uint8_t> theirs(static_cast<size_t>(bw * bh * 64));
    for (int image = 0; image < images; ++image) {
        int16_t q[64];
        unsigned int table[64];
        // Every fourth image uses table entries up to 255; the rest use entries up to 40. The same
        // values feed both our table and libjpeg's.
        const int qmax = image % 4 == 3 ? 255 : 40;
        for (int k = 0; k < 64; ++k) table[k] = static_cast<unsigned>(q[k] = static_cast<int16_t>(1 + rng() % qmax));
        for (Block& b : blocks) {
            b.fill(0);
            // The DC range scales with 1/q[0], so dequantised DC magnitudes stay near 1000 or
            // below.
            b[0] = randomIn(rng, 1000 / q[0]);
            // About one block in eight is DC-only. The others get up to 23 random AC positions,
            // where a repeated position overwrites the earlier value.
            const int nonzero = rng() % 8 == 0 ? 0 : static_cast<int>(rng() % 24);
            for (int i = 0; i < nonzero; ++i) {
                const int k = 1 + static_cast<int>(rng() % 63);
                b[k] = randomIn(rng, std::max(1, 600 / q[k]));
            }
        }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        char message[JMSG_LENGTH_MAX] = {};
        const bool written = writeCoefficients(blocks.data(), bw, bh, table, &jpeg, &size, message);
        // readSamples runs only if writing succeeded, and the buffer is freed before the assertion
        // can end the test.
        const bool read = written && readSamples(jpeg, size, theirs.data(), bw * 8, message);
        std::free(jpeg);
        ASSERT_TRUE(read) << message;

        for (int i = 0; i < bw * bh; ++i) {
            uint8_t ours[64];
            TBInverseDCT8x8(blocks[static_cast<size_t>(i)].data(), q, ours);
            const int bx = i % bw, by = i / bw;
            // A block counts as whole only if none of its 64 samples was skipped. At least 10000
            // of the 24 x 768 blocks must be whole.
            bool whole = true;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    // Beyond about 511 the library's range table wraps where ours saturates.
                    if (std::fabs(exactSample(blocks[static_cast<size_t>(i)], q, r, c)) > 500) {
                        whole = false;
                        ++samplesSkipped;
                        continue;
                    }
                    // libjpeg's output is one image bw x 8 samples wide, so block (bx, by) starts
                    // at row by x 8, column bx x 8.
                    const uint8_t expected = theirs[static_cast<size_t>((by * 8 + r) * bw * 8 + bx * 8 + c)];
                    ASSERT_EQ(ours[r * 8 + c], expected) << "image " << image << " block " << i << " at " << r << "," << c;
                    ++samplesCompared;
                }
            blocksCompared += whole;
        }
    }
    EXPECT_GE(blocksCompared, 10000u);
    RecordProperty("blocks", static_cast<int>(blocksCompared));
    std::printf("libjpeg oracle: %zu whole blocks, %zu samples compared, %zu skipped\n", blocksCompared,
                samplesCompared, samplesSkipped);
}

// Where values leave 16 bits the results follow the cuts listed in the header.
TEST(InverseDCT, SixteenBitCuts) {
    // Each case puts the given coefficients in an otherwise zero block with every q equal. For
    // example, 2048 x 32 = 65536 kept to 16 bits is 0, so every sample is 128. For 4000 with q 1,
    // the exact DC value is 4000 / 8 = 500, and 628 saturates to 255.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int16_t>> coefficients;  // natural index, value
        int16_t q;
        std::array<uint8_t, 8> row;  // every row of the block
    } cases[] = {
        {"product kept to 16 bits", {{0, 2048}}, 32, {128, 128, 128, 128, 128, 128, 128, 128}},
        {"first pass keeps 16 bits", {{0, 10000}}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"DC + column 4 summed in 16 bits", {{0, 5000}, {4, 5000}}, 1, {0, 128, 128, 0, 0, 128, 128, 0}},
        {"saturates rather than wraps", {{0, 4000}}, 1, {255, 255, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        int16_t coef[64] = {}, q[64];
        std::fill(q, q + 64, c.q);
        for (auto [k, v] : c.coefficients) coef[k] = v;
        uint8_t samples[64];
        TBInverseDCT8x8(coef, q, samples);
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) EXPECT_EQ(samples[r * 8 + k], c.row[k]) << c.what << " at " << r << "," << k;
    }
}

#if defined(TB_HAVE_SSE2_IDCT)
TEST(InverseDCT, SSE2AndScalarAgreeBitForBit) {
    std::mt19937 rng(99);
    int16_t coef[64], q[64];
    uint8_t a[8 * 24], b[8 * 24];
    for (int n = 0; n < 200000; ++n) {
        const int kind = n % 4;
        for (int k = 0; k < 64; ++k) {
            switch (kind) {
            case 0: coef[k] = static_cast<int16_t>(rng()); q[k] = static_cast<int16_t>(rng()); break;  // anything
            case 1: coef[k] = rng() % 3 ? 0 : randomIn(rng, 300); q[k] = static_cast<int16_t>(1 + rng() % 64); break;
            case 2: coef[k] = k == 0 ? static_cast<int16_t>(rng()) : 0; q[k] = static_cast<int16_t>(rng()); break;
            // A q of 32767 in every entry matches the table of a slot the configuration never
            // filled.
            default: coef[k] = randomIn(rng, 2); q[k] = 32767; break;  // an empty slot's table
            }
        }
        // Rows are 8 or 24 bytes apart. Both buffers start filled with 0x5A, so the bytes between
        // rows must stay equal too.
        const size_t stride = n % 2 ? 8 : 24;
        std::memset(a, 0x5A, sizeof a);
        std::memset(b, 0x5A, sizeof b);
        TBInverseDCT8x8Scalar(coef, q, a, stride);
        TBInverseDCT8x8SSE2(coef, q, b, stride);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "block " << n;
    }
}
#endif

}  // namespace
}  // namespace codec_test
