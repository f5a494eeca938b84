#include "launcher/cli/console_stream.h"

namespace qm {

std::size_t wholeCharacterLength(std::string_view text) {
    // A UTF-8 sequence is at most four bytes: look back that far for its lead byte.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: its lead is further back
        }
        std::size_t expected = 1;
        if ((byte & 0xE0) == 0xC0) {
            expected = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            expected = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            expected = 4;
        }
        return back < expected ? size - back : size;
    }
    // Only continuation bytes at the end: not a sequence that more bytes could complete.
    return size;
}

ConsoleStreamBuffer::~ConsoleStreamBuffer() {
    // Whatever is left goes out as it is, an unfinished character included.
    writeOut(pending_.size());
}

ConsoleStreamBuffer::int_type ConsoleStreamBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    pending_ += traits_type::to_char_type(ch);
    return ch;
}

std::streamsize ConsoleStreamBuffer::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
}

int ConsoleStreamBuffer::sync() {
    return writeOut(wholeCharacterLength(pending_)) ? 0 : -1;
}

bool ConsoleStreamBuffer::writeOut(std::size_t length) {
    if (length == 0) {
        return true;
    }
    const bool written = writer_(std::string_view(pending_).substr(0, length));
    pending_.erase(0, length);
    return written;
}

ConsoleStream::ConsoleStream(ConsoleStreamBuffer::Writer writer)
    : std::ostream(nullptr), buffer_(std::move(writer)) {
    rdbuf(&buffer_);
    setf(std::ios::unitbuf);
}

}  // namespace qm
