/*
 * Turns a byte string into a complete gzip file made of one final deflate block with fixed Huffman
 * codes. The first byte of each run is written as a literal and the rest of the run as back
 * references of distance 1. BitWriter packs the bits in deflate's order, fixedSymbol and
 * repeatPrevious choose the codes, and gzipOf wraps the stream between a fixed header and a
 * trailer holding the CRC-32 and the size.
 */
#include "support/gzip_writer.h"

#include <array>
#include <cstdint>

namespace qm::test {

namespace {

// Deflate's bit order: fields start at the lowest bit of each byte; Huffman codes go most
// significant bit first.
class BitWriter {
  public:
    // For header fields and extra bits, bit 0 of value goes out first, so bits(1, 2) writes 1 and
    // then 0.
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            push((value >> i) & 1u);
        }
    }
    // For Huffman codes, the top bit of the length-bit code goes out first.
    void code(std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            push((value >> i) & 1u);
        }
    }
    // Pads the last partial byte with zero bits; a decoder stops reading at the end-of-block code
    // before them.
    std::string finish() {
        if (used_ != 0) {
            out_.push_back(static_cast<char>(current_));
        }
        return out_;
    }

  private:
    // Fills each byte from its lowest bit up; after eight bits the byte is stored and a new one
    // begins.
    void push(std::uint32_t bit) {
        current_ |= bit << used_;
        if (++used_ == 8) {
            out_.push_back(static_cast<char>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
    std::string out_;
    std::uint32_t current_ = 0;
    int used_ = 0;
};

// The fixed literal/length code of `symbol` (0..287).
void fixedSymbol(BitWriter& out, std::uint32_t symbol) {
    // Examples: 'A' (65) is 0x30+65 = 0x71 in 8 bits, 256 (end of block) is seven zero bits, and
    // 285 is 0xC5 in 8 bits.
    if (symbol <= 143) {
        out.code(0x30 + symbol, 8);
    } else if (symbol <= 255) {
        out.code(0x190 + symbol - 144, 9);
    } else if (symbol <= 279) {
        out.code(symbol - 256, 7);
    } else {
        out.code(0xC0 + symbol - 280, 8);
    }
}

// A copy of `length` bytes (3..10, or 258) from one byte back.
void repeatPrevious(BitWriter& out, std::size_t length) {
    // Symbols 257..264 stand for lengths 3..10 and 285 for 258, all without extra bits, which is
    // why only those lengths are allowed; length 4, for example, gives symbol 258.
    fixedSymbol(out, length == 258 ? 285 : static_cast<std::uint32_t>(254 + length));
    out.code(0, 5);  // distance code 0: one byte back
}

// A table-driven reflected CRC-32 whose table is built once, on the first call; the register
// starts inverted and is inverted again at the end.
std::uint32_t crc32Of(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc = table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Writes the lowest byte first, as the gzip trailer needs.
void littleEndian32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
}

}  // namespace

std::string gzipOf(const std::string& data) {
    BitWriter deflate;
    deflate.bits(1, 1);  // the last block
    deflate.bits(1, 2);  // fixed Huffman codes
    // Example: "aaaaa" gives the literal 'a', then a run of 4, which becomes one copy of length 4.
    std::size_t i = 0;
    while (i < data.size()) {
        fixedSymbol(deflate, static_cast<std::uint8_t>(data[i]));
        std::size_t run = 0;
        // Counts the repeats of data[i] that follow it. Distance-1 copies are correct because the
        // byte just written is always one back.
        while (i + 1 + run < data.size() && data[i + 1 + run] == data[i]) {
            ++run;
        }
        i += 1 + run;
        // Example: a run of 300 gives one copy of 258, then four copies of 10, then two literals
        // for the last 2, because no copy is shorter than 3.
        while (run >= 258) {
            repeatPrevious(deflate, 258);
            run -= 258;
        }
        while (run >= 3) {
            const std::size_t piece = run > 10 ? 10 : run;
            repeatPrevious(deflate, piece);
            run -= piece;
        }
        // Leftover 1 or 2 repeats become literals; data[i - run] lies inside the run, so it equals
        // the run's byte.
        for (; run > 0; --run) {
            fixedSymbol(deflate, static_cast<std::uint8_t>(data[i - run]));
        }
    }
    fixedSymbol(deflate, 256);  // end of block

    std::string gzip = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\xff'};
    gzip += deflate.finish();
    littleEndian32(gzip, crc32Of(data));
    // The size field holds the length modulo 2^32.
    littleEndian32(gzip, static_cast<std::uint32_t>(data.size()));
    return gzip;
}

}  // namespace qm::test
