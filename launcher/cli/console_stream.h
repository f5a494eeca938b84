#pragma once
// The front-end's standard output and standard error as C++ streams that hand their text to the
// console seam (launcher/platform/console.h) in whole UTF-8 characters.

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace qm {

// Collects what is written and passes it on at every flush, holding back the bytes of a
// character that is not complete yet: a console that converts each piece to UTF-16 would
// otherwise show a split character as two replacement marks.
class ConsoleStreamBuffer : public std::streambuf {
  public:
    using Writer = std::function<bool(std::string_view)>;
    explicit ConsoleStreamBuffer(Writer writer) : writer_(std::move(writer)) {}
    ~ConsoleStreamBuffer() override;

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    bool writeOut(std::size_t length);

    Writer writer_;
    std::string pending_;
};

// An output stream over a ConsoleStreamBuffer that flushes after every output operation, so
// that standard output and standard error keep their order on a console.
class ConsoleStream : public std::ostream {
  public:
    explicit ConsoleStream(ConsoleStreamBuffer::Writer writer);

  private:
    ConsoleStreamBuffer buffer_;
};

// The length of the longest prefix of `text` that ends on a whole UTF-8 character: only an
// unfinished multi-byte sequence at the very end is left out.
std::size_t wholeCharacterLength(std::string_view text);

}  // namespace qm
