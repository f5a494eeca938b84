/*
 * Computes a file's SHA-256, and its MD5 when asked, in one pass of 1 MiB reads, and writes them
 * as hex text. The output fields are set only after the whole file was read without error.
 */
#include "tools/publish/file_hashes.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "tools/publish/digest.h"

namespace qm::publish {

bool hashFile(const std::string& path, bool withMd5, FileHashes& out, std::string& error) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    // When withMd5 is false, the MD5 context stays null, every MD5 step is skipped, and out.md5 is
    // left empty.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(
        withMd5 ? EVP_MD_CTX_new() : nullptr, EVP_MD_CTX_free);
    if (md5) {
        EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
    }
    Sha256Stream sha;
    std::vector<unsigned char> buffer(1 << 20);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        sha.update(buffer.data(), got);
        if (md5) {
            EVP_DigestUpdate(md5.get(), buffer.data(), got);
        }
    }
    // fread returning 0 ends the loop both at end of file and on error; ferror tells the two
    // apart, so a read error does not yield the hash of a truncated file.
    if (std::ferror(file.get())) {
        error = path + ": cannot be read";
        return false;
    }
    out.sha256 = sha.finishHex();
    out.md5.clear();
    if (md5) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(md5.get(), digest, &size);
        out.md5 = hexText(digest, size);
    }
    return true;
}

}  // namespace qm::publish
