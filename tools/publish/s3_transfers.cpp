/*
 * Runs many file uploads at once on one libcurl multi handle, with a queue of pending attempts and
 * a list of running transfers. Each pass of the loop starts queued puts whose back-off has passed,
 * up to `jobs` at a time, drives the transfers, then collects finished ones: a success calls
 * `done`, a failure passing() deems curable goes back to the queue with a later start time, and
 * any other failure records the error and stops new starts. Each Running owns its easy handle,
 * open file and header list and releases them when erased, so a transfer is removed from the multi
 * handle before that.
 */
#include "tools/publish/s3_transfers.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

namespace qm::publish {
namespace {

using Clock = std::chrono::steady_clock;
// Attempts in all, the first included, so a put is retried at most four times.
constexpr int kAttempts = 5;

// `index` points into the puts vector; `notBefore` is the earliest time the attempt may start.
struct Pending {
    std::size_t index = 0;
    int attempt = 0;
    Clock::time_point notBefore;
};

struct Running {
    Pending pending;
    CURL* handle = nullptr;
    FILE* file = nullptr;
    curl_slist* headers = nullptr;
    std::string response;

    // Runs when the transfer is erased from `running`, after putAll has removed its handle from
    // the multi handle.
    ~Running() {
        if (handle != nullptr) {
            curl_easy_cleanup(handle);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
        curl_slist_free_all(headers);
    }
};

// A failure another attempt may cure.
bool passing(CURLcode code, long status, const std::string& body) {
    if (code != CURLE_OK) {
        return code != CURLE_READ_ERROR;
    }
    return status >= 500 || status == 429 || status == 408 ||
           body.find("<Code>XAmzContentSHA256Mismatch</Code>") != std::string::npos ||
           body.find("<Code>BadDigest</Code>") != std::string::npos ||
           body.find("<Code>RequestTimeout</Code>") != std::string::npos;
}

}  // namespace

bool putAll(const S3Client& client, const std::vector<S3Put>& puts, int jobs,
            const std::function<void(const S3Put&)>& done, std::string& error) {
    // `running` is declared after `multi`, so its transfers and their easy handles are destroyed
    // before the multi handle.
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                curl_multi_cleanup);
    std::deque<Pending> queue;
    for (std::size_t i = 0; i < puts.size(); ++i) {
        // Every put is due at once.
        queue.push_back({i, 0, Clock::now()});
    }
    std::vector<std::unique_ptr<Running>> running;
    bool failed = false;
    // After a failure the loop still runs until the running transfers finish, but queued puts are
    // abandoned.
    while ((!queue.empty() && !failed) || !running.empty()) {
        // Start what may start now.
        for (auto it = queue.begin();
             !failed && it != queue.end() && static_cast<int>(running.size()) < jobs;) {
            if (it->notBefore > Clock::now()) {
                ++it;
                continue;
            }
            auto transfer = std::make_unique<Running>();
            transfer->pending = *it;
            it = queue.erase(it);
            const S3Put& put = puts[transfer->pending.index];
            transfer->file = std::fopen(put.path.c_str(), "rb");
            // An unreadable file is not retried; the transfer made for it is destroyed at the
            // break.
            if (transfer->file == nullptr) {
                error = put.path + ": cannot be read";
                failed = true;
                break;
            }
            transfer->handle = curl_easy_init();
            client.preparePut(transfer->handle, put, transfer->file, transfer->headers,
                              transfer->response);
            // Lets a finished message lead back to its Running.
            curl_easy_setopt(transfer->handle, CURLOPT_PRIVATE, transfer.get());
            curl_multi_add_handle(multi.get(), transfer->handle);
            running.push_back(std::move(transfer));
        }
        int active = 0;
        // Moves every transfer along as far as it can without blocking.
        curl_multi_perform(multi.get(), &active);
        int left = 0;
        // Drains every completion message waiting.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Running* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            const CURLcode code = message->data.result;
            long status = 0;
            curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi.get(), transfer->handle);
            const S3Put& put = puts[transfer->pending.index];
            // Only 200 counts as success.
            if (code == CURLE_OK && status == 200) {
                done(put);
            } else if (passing(code, status, transfer->response) &&
                       transfer->pending.attempt + 1 < kAttempts) {
                Pending again = transfer->pending;
                again.attempt += 1;
                // Back-off doubles: attempts 1 to 4 wait 1, 2, 4 and 8 seconds; attempt 4 is the
                // last, since 4 + 1 is not below kAttempts.
                again.notBefore = Clock::now() + std::chrono::seconds(1 << (again.attempt - 1));
                queue.push_back(again);
            } else if (!failed) {
                failed = true;
                error = code != CURLE_OK ? put.key + ": " + curl_easy_strerror(code)
                                         : s3ErrorText(put.key, status, transfer->response);
            }
            for (auto it = running.begin(); it != running.end(); ++it) {
                if (it->get() == transfer) {
                    // Erasing destroys the Running, closing its file and freeing its handle and
                    // headers.
                    running.erase(it);
                    break;
                }
            }
        }
        if (!running.empty()) {
            // Waits up to 100 ms for activity; the timeout also lets retries whose back-off ended
            // start.
            curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        } else if (!queue.empty() && !failed) {
            // Only retries waiting out their back-off.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return !failed;
}

}  // namespace qm::publish
