/*
 * Tests decodeLzmaFile against .lzma files in the alone layout, built here with the LZMA SDK
 * encoder. The encoder's allocator is backed by malloc and free. sampleData yields reproducible,
 * compressible bytes. The fixture's decode helper writes the compressed bytes to a temporary path,
 * runs the decoder, and checks two things: the boolean result agrees with an empty error text, and
 * the input file is left unchanged. The tests cover large outputs, truncation to the expected
 * size, the ignored header size field, the dictionary bound, zero-length output, each error
 * message, and cancellation.
 */
#include "launcher/update/lzma_decode.h"

#include <LzmaEnc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace qm {
namespace {

void* heapAlloc(void* /*self*/, size_t size) {
    return std::malloc(size);
}
void heapFree(void* /*self*/, void* address) {
    std::free(address);
}
// One malloc/free pair serves as both allocators that LzmaEncode takes.
ISzAlloc gAlloc = {heapAlloc, heapFree};

// An ".lzma" file in the alone layout: properties, 8-byte size, stream.
std::string compress(const std::string& data, bool endMark, std::uint32_t dictionarySize) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 1;
    props.dictSize = dictionarySize;
    props.algo = 0;
    // Room for the 13-byte header, the input, half again, and 1024 bytes of slack. The encoder
    // writes the stream from offset 13 and its 5 property bytes at offset 0.
    std::string out(13 + data.size() + data.size() / 2 + 1024, '\0');
    SizeT destLen = out.size() - 13;
    SizeT propsSize = 5;
    const SRes result = LzmaEncode(reinterpret_cast<Byte*>(&out[13]), &destLen,
                                   reinterpret_cast<const Byte*>(data.data()), data.size(), &props,
                                   reinterpret_cast<Byte*>(&out[0]), &propsSize, endMark ? 1 : 0,
                                   nullptr, &gAlloc, &gAlloc);
    EXPECT_EQ(result, SZ_OK);
    EXPECT_EQ(propsSize, 5u);
    std::uint64_t size = data.size();
    // The uncompressed size goes into bytes 5 to 12, little-endian. For example, 5000 (0x1388)
    // gives 0x88, 0x13 and then six zero bytes.
    for (int i = 0; i < 8; ++i) {
        out[5 + i] = static_cast<char>(size >> (8 * i));
    }
    // Trims the buffer to the header plus the length the encoder actually produced.
    out.resize(13 + destLen);
    return out;
}

// Compressible but not trivial: repeated phrases with a changing counter.
std::string sampleData(std::size_t size) {
    std::string data;
    data.reserve(size + 64);
    std::uint32_t state = 12345;
    while (data.size() < size) {
        // A fixed seed and a linear congruential step make the data identical on every run. The
        // top bits supply the counter text and one extra varying byte per phrase.
        state = state * 1103515245u + 12345u;
        data += "block " + std::to_string(state >> 20) + " of the quillmere data; ";
        data += static_cast<char>(state >> 24);
    }
    // The last phrase can overshoot, so the string is cut to exactly `size` bytes.
    data.resize(size);
    return data;
}

class DecodeLzmaFile : public ::testing::Test {
  protected:
    // Decodes `compressed` (written to a file) and returns the error text ("" on success).
    std::string decode(const std::string& compressed, std::uint64_t expectedSize,
                       const std::atomic<bool>* stop = nullptr) {
        test::writeText(input_, compressed);
        // Starting from "unset" means a result that leaves error untouched fails the check below,
        // whether it succeeded or not.
        std::string error = "unset";
        const bool ok = decodeLzmaFile(input_, output_, expectedSize, stop, error);
        EXPECT_EQ(ok, error.empty()) << error;
        EXPECT_EQ(test::readText(input_), compressed) << "the compressed file must stay as it was";
        return error;
    }
    std::string output() const { return test::readText(output_); }

    test::TempDir dir_;
    std::string input_ = dir_.file("cache/data.bin.lzma");
    std::string output_ = dir_.file("cache/data.bin");
};

TEST_F(DecodeLzmaFile, RebuildsFilesLargerThanItsBuffersAndTheDictionary) {
    // 3 MiB and a bit through a 64 KiB dictionary: the 1 MiB blocks and the dictionary ring
    // both wrap many times.
    const std::string data = sampleData(3 * 1048576 + 4321);
    // Both stream endings are covered: with an end marker, and ending only at the known size.
    for (const bool endMark : {true, false}) {
        ASSERT_EQ(decode(compress(data, endMark, 1u << 16), data.size()), "") << endMark;
        EXPECT_TRUE(output() == data) << "end mark " << endMark;
    }
    // A 16 MiB dictionary is larger than the whole output, so the dictionary ring never wraps.
    ASSERT_EQ(decode(compress(data, true, 1u << 24), data.size()), "");
    EXPECT_TRUE(output() == data);
}

TEST_F(DecodeLzmaFile, ProducesExactlyTheExpectedSize) {
    const std::string data = sampleData(200000);
    const std::string withMark = compress(data, true, 1u << 16);
    const std::string withoutMark = compress(data, false, 1u << 16);

    // A stream that would yield more is cut at the manifest's size.
    ASSERT_EQ(decode(withMark, 150001), "");
    EXPECT_TRUE(output() == data.substr(0, 150001));
    ASSERT_EQ(decode(withoutMark, 1), "");
    EXPECT_EQ(output(), data.substr(0, 1));

    // A stream that ends early (at its marker or at the end of the file) is short.
    EXPECT_EQ(decode(withMark, data.size() + 1), "decompressed size does not match the manifest");
    EXPECT_EQ(decode(withoutMark, data.size() + 1),
              "decompressed size does not match the manifest");
    EXPECT_EQ(decode(withoutMark.substr(0, withoutMark.size() / 2), data.size()),
              "decompressed size does not match the manifest");
}

TEST_F(DecodeLzmaFile, IgnoresTheHeaderSizeField) {
    const std::string data = sampleData(5000);
    std::string compressed = compress(data, false, 1u << 16);
    // Header size bytes of all 0xff and then all zero both decode the same, so only expectedSize
    // decides the length.
    for (int i = 5; i < 13; ++i) {
        compressed[i] = static_cast<char>(0xff);
    }
    ASSERT_EQ(decode(compressed, data.size()), "");
    EXPECT_EQ(output(), data);
    for (int i = 5; i < 13; ++i) {
        compressed[i] = 0;
    }
    ASSERT_EQ(decode(compressed, data.size()), "");
    EXPECT_EQ(output(), data);
}

TEST_F(DecodeLzmaFile, TheDictionaryIsBoundedByTheExpectedSize) {
    // A copy that names a 4 GiB dictionary decodes with no more than its output needs.
    const std::string data = sampleData(200000);
    std::string compressed = compress(data, false, 1u << 16);
    // Bytes 1 to 4 hold the little-endian dictionary size, so all 0xff claims a 0xFFFFFFFF-byte
    // dictionary.
    for (int i = 1; i <= 4; ++i) {
        compressed[i] = static_cast<char>(0xff);
    }
    ASSERT_EQ(decode(compressed, data.size()), "");
    EXPECT_EQ(output(), data);

    const struct {
        std::uint32_t header;
        std::uint64_t expected;
        std::uint32_t used;
    } cases[] = {
        {0xFFFFFFFFu, 13, 4096},
        {0x80000000u, 200000, 200000},
        {1u << 16, 200000, 1u << 16},
        {1u << 16, 0, 4096},
        {0xFFFFFFFFu, 1ull << 40, 0xFFFFFFFFu},
    };
    // The cases fit max(4096, min(header, expected)). For example, a header of 0xFFFFFFFF with 13
    // expected gives 4096, and 0x80000000 with 200000 gives 200000.
    for (const auto& c : cases) {
        EXPECT_EQ(boundedLzmaDictionary(c.header, c.expected), c.used)
            << c.header << " " << c.expected;
    }
}

TEST_F(DecodeLzmaFile, ExpectedSizeZeroReadsOnlyTheHeader) {
    std::string compressed = compress("", true, 1u << 16);
    // With expected size 0, an empty output file is still created.
    ASSERT_EQ(decode(compressed, 0), "");
    EXPECT_TRUE(test::fileExists(output_));
    EXPECT_EQ(output(), "");
    // Whatever follows the header is not looked at.
    compressed = compressed.substr(0, 13) + "\x01garbage";
    ASSERT_EQ(decode(compressed, 0), "");
    EXPECT_EQ(output(), "");
}

TEST_F(DecodeLzmaFile, ReportsEachFailureWithItsMessage) {
    const std::string data = sampleData(5000);
    const std::string good = compress(data, true, 1u << 16);
    std::string badProperties = good;
    // The properties byte packs lc, lp and pb as (pb*5+lp)*9+lc, so 225 is the smallest value that
    // cannot be a valid combination.
    badProperties[0] = static_cast<char>(225);
    std::string corrupt = good;
    corrupt[13] = 1;  // the range coder's first byte is always 0

    // 12 bytes and 0 bytes are both shorter than the 13-byte header.
    EXPECT_EQ(decode(good.substr(0, 12), data.size()), "compressed file too short");
    EXPECT_EQ(decode("", data.size()), "compressed file too short");
    EXPECT_EQ(decode(badProperties, data.size()), "bad compression header");
    EXPECT_EQ(decode(corrupt, data.size()), "corrupt compressed data");

    std::string error;
    EXPECT_FALSE(decodeLzmaFile(dir_.file("missing.lzma"), output_, 1, nullptr, error));
    EXPECT_EQ(error, "cannot open compressed file");
    test::writeText(input_, good);
    // The output path names folders that do not exist, so opening it for writing fails.
    EXPECT_FALSE(
        decodeLzmaFile(input_, dir_.file("no/such/folder/out.bin"), data.size(), nullptr, error));
    EXPECT_EQ(error, "cannot write decompressed file");
}

TEST_F(DecodeLzmaFile, StopsWhenAsked) {
    const std::string data = sampleData(3 * 1048576);
    // The stop flag is already set before decoding starts, so the call reports "cancelled" and the
    // output is shorter than the full data.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(decode(compress(data, true, 1u << 16), data.size(), &stop), "cancelled");
    EXPECT_LT(output().size(), data.size());
}

}  // namespace
}  // namespace qm
