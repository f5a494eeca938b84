/*
 * Builds, signs and sends S3 requests through libcurl easy handles, and reads the XML the store
 * answers with. Each request method (list, get, remove, put) makes its own handle and header list,
 * lets sign() add timeouts, SigV4 settings and the payload-hash header, points the handle at
 * url(), and runs it through perform(), which gathers the response body and status; statuses the
 * caller does not accept become messages through s3ErrorText. preparePut does the same setup for a
 * file upload but leaves running the handle to the caller. The signing strings are computed once
 * in the constructor and stay empty for anonymous use, in which case sign() adds no credentials.
 */
#include "tools/publish/s3_client.h"

#include <memory>

#include "tools/publish/digest.h"

namespace qm::publish {
namespace {

// The payload hash declared for the list, GET and DELETE requests, none of which sends a body.
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl write callback: appends each received chunk to the std::string given as WRITEDATA.
// Returning anything other than size * count makes libcurl abort the transfer with a write error.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// libcurl read callback for uploads: fills the buffer from the FILE given as READDATA; a return of
// 0 at end of file ends the upload body.
std::size_t readFile(char* buffer, std::size_t size, std::size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

// The text of the first <name>...</name> at or after `from`, with XML's entities undone.
std::string element(const std::string& xml, const std::string& name, std::size_t from = 0,
                    std::size_t until = std::string::npos) {
    const std::string open = "<" + name + ">";
    const auto start = xml.find(open, from);
    // A match at or past `until` belongs to a later element, such as the next <Contents>, so it
    // counts as absent rather than lending one entry the next entry's Key.
    if (start == std::string::npos || start >= until) {
        return {};
    }
    const auto begin = start + open.size();
    const auto end = xml.find("</" + name + ">", begin);
    // A missing close tag gives empty text, the same answer as a missing element.
    if (end == std::string::npos) {
        return {};
    }
    std::string text = xml.substr(begin, end - begin);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        static const std::pair<const char*, char> entities[] = {
            {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
        bool replaced = false;
        for (const auto& [entity, character] : entities) {
            // compare reads at most what is left of the text, so a cut-off entity near the end
            // does not match and is copied as it is. Example: "a&amp;b" matches "&amp;" at i = 1,
            // appends '&', and i moves on to 'b' at 6.
            if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                out += character;
                // Minus one because the loop's own ++i steps past the entity's last character.
                i += std::char_traits<char>::length(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i];
        }
    }
    return out;
}

// Strips one pair of quotes only when both ends are quotes; a single '"' (size 1) or a one-sided
// quote is left as it is.
std::string withoutQuotes(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

// Each byte outside the unreserved set becomes '%' and two uppercase hex digits, so multi-byte
// UTF-8 characters are encoded byte by byte. Example: "a b/c" gives "a%20b%2Fc", or "a%20b/c" with
// keepSlash, since ' ' is 0x20 (c >> 4 = 2, c & 15 = 0) and '/' is 0x2F.
std::string s3Encode(const std::string& text, bool keepSlash) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, so c >> 4 indexes the hex table at 8 to 15.
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                                c == '~' || (keepSlash && c == '/');
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Appends to `objects` without clearing it, which is how list() gathers every page into one
// vector; `nextToken` is always overwritten, and empty ends list()'s loop.
void parseListAnswer(const std::string& xml, std::vector<S3ObjectInfo>& objects,
                     std::string& nextToken) {
    std::size_t at = 0;
    while ((at = xml.find("<Contents>", at)) != std::string::npos) {
        const auto end = xml.find("</Contents>", at);
        S3ObjectInfo info;
        // Each field is searched only between this <Contents> and its close tag.
        info.key = element(xml, "Key", at, end);
        info.etag = withoutQuotes(element(xml, "ETag", at, end));
        // A missing or non-numeric Size gives 0.
        info.size = std::strtoull(element(xml, "Size", at, end).c_str(), nullptr, 10);
        objects.push_back(std::move(info));
        // Without a close tag the scan jumps to the end and the loop stops; otherwise the next
        // search starts at the close tag.
        at = end == std::string::npos ? xml.size() : end;
    }
    // These two are looked up over the whole answer; a token is returned only when IsTruncated is
    // exactly "true".
    nextToken = element(xml, "IsTruncated") == "true" ? element(xml, "NextContinuationToken")
                                                      : std::string();
}

// Example: key "a/b", status 404 and a body with Code NoSuchKey and Message "gone" give "a/b: 404
// NoSuchKey: gone". A 403 always gets the credentials hint and NoSuchBucket the endpoint hint,
// each in place of the store's Message.
std::string s3ErrorText(const std::string& key, long status, const std::string& body) {
    std::string text = key + ": " + std::to_string(status);
    const std::string code = element(body, "Code");
    if (!code.empty()) {
        text += " " + code;
    }
    if (status == 403) {
        text += ": check the credentials and the bucket policy";
    } else if (code == "NoSuchBucket") {
        text += ": check the bucket's name and the endpoint";
    } else if (const std::string message = element(body, "Message"); !message.empty()) {
        text += ": " + message;
    }
    return text;
}

// Both derived strings are set only when a key id is given; an empty sigv4_ is what sign() and
// get() test for anonymous use.
S3Client::S3Client(S3Location location, S3Credentials credentials)
    : location_(std::move(location)), credentials_(std::move(credentials)) {
    if (!credentials_.accessKeyId.empty()) {
        userPassword_ = credentials_.accessKeyId + ":" + credentials_.secretAccessKey;
        // libcurl's "provider1:provider2:region:service" form for CURLOPT_AWS_SIGV4; region
        // "eu-west-1" gives "aws:amz:eu-west-1:s3".
        sigv4_ = "aws:amz:" + credentials_.region + ":s3";
    }
}

std::string S3Client::url(const std::string& key, const std::string& query) const {
    std::string base = location_.endpoint;
    if (location_.virtualHosted) {
        const auto scheme = base.find("://");
        // An endpoint without a scheme gets the bucket put in front of the whole text.
        const auto host = scheme == std::string::npos ? 0 : scheme + 3;
        base.insert(host, location_.bucket + ".");
    } else {
        base += "/" + location_.bucket;
    }
    // The bucket itself without a trailing '/': the form its signature is checked against.
    if (!key.empty() || location_.virtualHosted) {
        base += "/" + s3Encode(key, true);
    }
    return base + (query.empty() ? "" : "?" + query);
}

// Returns the head of the header list, which may differ from the one passed in; the caller owns it
// and must keep it alive until the transfer ends, since CURLOPT_HTTPHEADER makes libcurl use it
// during the transfer.
curl_slist* S3Client::sign(CURL* handle, const std::string& payloadSha256,
                           curl_slist* headers) const {
    // Keeps libcurl from using signals, for example for name-resolution timeouts.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled transfer ends and is retried rather than hanging the push.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than 1 byte per second for 60 seconds aborts the transfer.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!sigv4_.empty()) {
        curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, sigv4_.c_str());
        // The key id and secret, joined by ':', are the pair libcurl signs with.
        curl_easy_setopt(handle, CURLOPT_USERPWD, userPassword_.c_str());
        // Added before the transfer so libcurl's signing covers this header; for uploads it
        // carries the real hash of the body.
        headers = curl_slist_append(headers, ("x-amz-content-sha256: " + payloadSha256).c_str());
        if (!credentials_.sessionToken.empty()) {
            headers = curl_slist_append(
                headers, ("x-amz-security-token: " + credentials_.sessionToken).c_str());
        }
    }
    // No "Expect:" to turn off 100-continue: libcurl would sign the header it then leaves out.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    return headers;
}

// Returns false only when the transfer itself fails; any HTTP status, errors included, returns
// true and is left for the caller to judge. `status` is not set on failure, and `body` is cleared
// first so a reused string holds only this answer.
bool S3Client::perform(CURL* handle, const std::string& key, std::string& body, long& status,
                       std::string& error) const {
    body.clear();
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        error = key + ": " + curl_easy_strerror(code);
        return false;
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return true;
}

// One request per page, each carrying the previous page's token; objects from every page are
// appended to `out`, and any failure returns false with the pages so far still in `out`.
bool S3Client::list(const std::string& prefix, std::vector<S3ObjectInfo>& out, std::string& error) {
    std::string token;
    do {
        // The query in the order SigV4 signs it: names sorted, values encoded.
        std::string query;
        if (!token.empty()) {
            // "continuation-token" sorts before "list-type" and "prefix", so the token comes
            // first.
            query += "continuation-token=" + s3Encode(token, false) + "&";
        }
        query += "list-type=2&prefix=" + s3Encode(prefix, false);
        // A fresh handle and header list each page, released at the end of the iteration.
        EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
        HeaderList headers(sign(handle.get(), kEmptySha256, nullptr), curl_slist_free_all);
        // The empty key gives the bucket URL itself, with the query.
        std::string full = url("", query);
        curl_easy_setopt(handle.get(), CURLOPT_URL, full.c_str());
        std::string body;
        long status = 0;
        if (!perform(handle.get(), prefix, body, status, error)) {
            return false;
        }
        if (status != 200) {
            error = s3ErrorText("listing " + location_.bucket + "/" + prefix, status, body);
            return false;
        }
        parseListAnswer(body, out, token);
    } while (!token.empty());
    return true;
}

bool S3Client::get(const std::string& key, std::string& body, bool& found, std::string& error) {
    EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    HeaderList headers(sign(handle.get(), kEmptySha256, nullptr), curl_slist_free_all);
    const std::string full = url(key);
    curl_easy_setopt(handle.get(), CURLOPT_URL, full.c_str());
    long status = 0;
    if (!perform(handle.get(), key, body, status, error)) {
        return false;
    }
    // Set before the early returns so every outcome that returns true also leaves `found` right.
    found = status == 200;
    // Without credentials a missing object can answer 403; both cases report not found, and the
    // error XML is cleared rather than handed back as content.
    if (status == 404 || (status == 403 && sigv4_.empty())) {
        body.clear();
        return true;
    }
    if (status != 200) {
        error = s3ErrorText(key, status, body);
        return false;
    }
    return true;
}

// A 404 counts as success: an object already gone is as good as removed, so repeating a delete
// does not fail.
bool S3Client::remove(const std::string& key, std::string& error) {
    EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    HeaderList headers(sign(handle.get(), kEmptySha256, nullptr), curl_slist_free_all);
    const std::string full = url(key);
    curl_easy_setopt(handle.get(), CURLOPT_URL, full.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
    std::string body;
    long status = 0;
    if (!perform(handle.get(), key, body, status, error)) {
        return false;
    }
    if (status != 204 && status != 200 && status != 404) {
        error = s3ErrorText(key, status, body);
        return false;
    }
    return true;
}

bool S3Client::put(const std::string& key, const std::string& bytes,
                   const std::string& cacheControl, std::string& error) {
    EasyHandle handle(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = curl_slist_append(nullptr, ("Cache-Control: " + cacheControl).c_str());
    // The hash is taken of the same bytes that are sent, so the store can check the body it
    // receives.
    HeaderList headers(sign(handle.get(), sha256Hex(bytes), list), curl_slist_free_all);
    const std::string full = url(key);
    curl_easy_setopt(handle.get(), CURLOPT_URL, full.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_CUSTOMREQUEST, "PUT");
    // The custom request keeps the method PUT while POSTFIELDS supplies the body in memory.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDS, bytes.data());
    // An explicit size keeps libcurl from measuring the body with strlen, which would stop at the
    // first zero byte.
    curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(bytes.size()));
    std::string body;
    long status = 0;
    if (!perform(handle.get(), key, body, status, error)) {
        return false;
    }
    if (status != 200) {
        error = s3ErrorText(key, status, body);
        return false;
    }
    return true;
}

// On return `headers` owns every header added, and `responseBody` receives the store's answer once
// the caller runs the handle.
void S3Client::preparePut(CURL* handle, const S3Put& put, FILE* file, curl_slist*& headers,
                          std::string& responseBody) const {
    headers = curl_slist_append(nullptr, ("Cache-Control: " + put.cacheControl).c_str());
    headers = curl_slist_append(headers, ("Content-Type: " + put.contentType).c_str());
    // sign() appends to the list and may return a new head; storing it back lets the caller free
    // the whole list.
    headers = sign(handle, put.sha256, headers);
    const std::string full = url(put.key);
    curl_easy_setopt(handle, CURLOPT_URL, full.c_str());
    // UPLOAD makes the request a PUT read through readFile; put.size becomes the declared body
    // length and put.sha256 the declared hash, so both must match the file's bytes or the store
    // refuses the body.
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readFile);
    curl_easy_setopt(handle, CURLOPT_READDATA, file);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(put.size));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &responseBody);
}

}  // namespace qm::publish
