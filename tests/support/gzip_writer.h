#pragma once
// A gzip writer for tests, so that servers can send compressed documents (and compression bombs)
// without a compression library in the test program. It codes runs of one byte as back
// references and every other byte as a literal, with the fixed Huffman codes of deflate: enough
// to shrink a run of zeros about 150-fold, and valid input for any gzip decoder.

#include <string>

namespace qm::test {

std::string gzipOf(const std::string& data);

}  // namespace qm::test
