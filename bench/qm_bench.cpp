// Benchmark driver: runs one piece of the update client and prints wall time, bytes and peak
// resident memory, so the scripts beside it can compare them with standard tools.
//
//   qm_bench download --base URL --channel NAME --dir INSTALL
//   qm_bench sha256 FILE
//   qm_bench lzma-decode IN OUT SIZE
//   qm_bench zstd-decode IN OUT SIZE [REFERENCE]   a .zst copy, or a patch against REFERENCE
//   qm_bench verify INSTALL LIST [full]    LIST: "size sha256 path" lines, paths below INSTALL
//   qm_bench prepare-replace INSTALL COUNT SIZE
//   qm_bench apply INSTALL COUNT
//   qm_bench rename-loop INSTALL COUNT
//
// verify times what a verification does with the hash cache of INSTALL: load it, compare every
// listed file (the cache decides unless "full"), save it when it changed. prepare-replace makes
// COUNT installed files and a staged new version of each; apply installs those under the
// journal (then commits, timed apart), rename-loop only renames each staged file over its
// installed one, as the plain reference.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_clock.h"
#include "launcher/core/config.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/install_plan.h"
#include "launcher/install/update_journal.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/integrity.h"
#include "launcher/update/lzma_decode.h"
#include "launcher/update/manifest_fetch.h"
#include "launcher/update/zstd_decode.h"

namespace {

using qm::bench::Clock;
using qm::bench::peakRssKib;
using qm::bench::secondsSince;

// Prints the figures each mode ends with. Throughput is bytes over seconds in MiB, so 104857600
// bytes in 2 s prints 50.0, and it is 0.0 when seconds is 0. Peak resident memory is read only
// now, so it covers everything the process did before, setup included.
void printResult(double seconds, std::uint64_t bytes) {
    std::printf("seconds %.3f\nbytes %llu\nMiB/s %.1f\npeak_rss_kib %llu\n", seconds,
                static_cast<unsigned long long>(bytes),
                seconds > 0 ? bytes / seconds / 1048576.0 : 0.0,
                static_cast<unsigned long long>(peakRssKib()));
}

// Returns 2 so that wrong arguments can be told apart from a run that failed, which returns 1.
int usage() {
    std::cerr << "usage: qm_bench download --base URL --channel NAME --dir INSTALL\n"
                 "       qm_bench sha256 FILE\n"
                 "       qm_bench lzma-decode IN OUT SIZE\n"
                 "       qm_bench zstd-decode IN OUT SIZE [REFERENCE]\n"
                 "       qm_bench verify INSTALL LIST [full]\n"
                 "       qm_bench prepare-replace INSTALL COUNT SIZE\n"
                 "       qm_bench apply INSTALL COUNT\n"
                 "       qm_bench rename-loop INSTALL COUNT\n";
    return 2;
}

// Needs all three options. The clock starts before curl is set up, so the time covers fetching the
// manifest and planning as well as the downloads themselves.
int runDownload(const std::map<std::string, std::string>& options) {
    for (const char* key : {"--base", "--channel", "--dir"}) {
        if (options.count(key) == 0) {
            return usage();
        }
    }
    qm::LauncherConfig config;
    config.installDir = options.at("--dir");
    config.updateBaseUrl = options.at("--base");
    // A trailing slash is added so the channel joins as a path segment: base "updates" and channel
    // "live" give the root "updates/live". An empty base becomes "/".
    if (config.updateBaseUrl.empty() || config.updateBaseUrl.back() != '/') {
        config.updateBaseUrl += '/';
    }
    config.channel = options.at("--channel");
    const std::string channelRoot = config.updateBaseUrl + config.channel;

    const auto start = Clock::now();
    qm::ensureCurlGlobalInit();
    qm::CurlEasyHandle curl = qm::CurlEasyHandle::create();
    if (!curl) {
        std::cerr << "curl_easy_init failed\n";
        return 1;
    }
    qm::Manifest manifest;
    std::string manifestText;
    std::string signatureText;
    std::string error;
    // Fetches the manifest together with its signature file beside it. Any result other than
    // Fetched ends the run with the error text.
    const qm::ManifestFetchResult fetched = qm::fetchManifest(
        curl.get(), channelRoot + "/manifest.json", channelRoot + "/manifest.json.sig", manifest,
        manifestText, signatureText, error, nullptr, nullptr);
    if (fetched != qm::ManifestFetchResult::Fetched) {
        std::cerr << "manifest not accepted: " << error << "\n";
        return 1;
    }

    // The hash cache starts empty and is not loaded from disk. A nonzero result from planning
    // means it was stopped.
    qm::HashCache cache;
    std::vector<qm::InstallPlanItem> plan;
    std::vector<std::string> skipped;
    std::atomic<bool> stop{false};
    if (qm::buildInstallPlan(config.installDir, cache, manifest, qm::stagingFolder(config), false,
                             {}, stop, plan, skipped) != 0) {
        std::cerr << "planning stopped\n";
        return 1;
    }
    // Only items planned for download count toward bytes, each by its download size, so files the
    // plan does not download add nothing to the throughput.
    std::uint64_t bytes = 0;
    for (const qm::InstallPlanItem& item : plan) {
        if (item.action == qm::InstallAction::Download) {
            bytes += qm::downloadSize(item.file);
        }
    }
    std::string errorPath;
    const qm::DownloadResult result =
        qm::downloadPlan(config, plan, {}, stop, errorPath, manifest.bundles);
    // The time is taken before the result is checked, but it is printed only when every file
    // completed.
    const double seconds = secondsSince(start);
    if (result != qm::DownloadResult::Complete) {
        std::cerr << "download failed (" << static_cast<int>(result) << ") at " << errorPath
                  << "\n";
        return 1;
    }
    std::printf("files %zu\n", plan.size());
    printResult(seconds, bytes);
    return 0;
}

// Bytes are summed from the block sizes the hasher reports to the callback. The callback returns
// true for every block.
int runSha256(const std::string& path) {
    const auto start = Clock::now();
    std::uint64_t bytes = 0;
    std::string hash;
    if (!qm::sha256FileHex(path, hash, [&bytes](std::uint64_t block) {
            bytes += block;
            return true;
        })) {
        std::cerr << "cannot hash " << path << "\n";
        return 1;
    }
    const double seconds = secondsSince(start);
    std::printf("sha256 %s\n", hash.c_str());
    printResult(seconds, bytes);
    return 0;
}

// A size that does not parse falls back to usage. The size given on the command line, not the size
// of the input, is what the throughput is reported against.
int runLzmaDecode(const std::string& in, const std::string& out, const std::string& sizeText) {
    std::uint64_t size = 0;
    try {
        size = std::stoull(sizeText);
    } catch (const std::exception&) {
        return usage();
    }
    const auto start = Clock::now();
    std::string error;
    if (!qm::decodeLzmaFile(in, out, size, nullptr, error)) {
        std::cerr << "decoding failed: " << error << "\n";
        return 1;
    }
    printResult(secondsSince(start), size);
    return 0;
}

// The program's private resident memory (RssAnon) in KiB: what mapped files do not count in.
std::uint64_t privateRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            return std::stoull(line.substr(8));
        }
    }
    return 0;
}

int runZstdDecode(const std::string& in, const std::string& out, const std::string& sizeText,
                  const std::string& reference) {
    // An empty reference means IN is decoded as a plain .zst copy.
    std::uint64_t size = 0;
    try {
        size = std::stoull(sizeText);
    } catch (const std::exception&) {
        return usage();
    }
    // The kernel keeps no peak of private memory alone: it is sampled while decoding.
    std::atomic<bool> done{false};
    // The peak is seeded before decoding starts and then sampled every 5 ms, so a rise that lasts
    // less than one interval can fall between samples.
    std::atomic<std::uint64_t> peakPrivate{privateRssKib()};
    std::thread sampler([&] {
        while (!done.load()) {
            peakPrivate = std::max(peakPrivate.load(), privateRssKib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = Clock::now();
    std::string error;
    std::string hash;
    const bool ok = qm::decodeZstdFile(in, out, size, reference, nullptr, hash, error);
    const double seconds = secondsSince(start);
    // The sampler is stopped and joined before any return. Destroying a joinable std::thread would
    // terminate the program.
    done = true;
    sampler.join();
    if (!ok) {
        std::cerr << "decoding failed: " << error << "\n";
        return 1;
    }
    printResult(seconds, size);
    std::printf("peak_private_kib %llu\n", static_cast<unsigned long long>(peakPrivate.load()));
    return 0;
}

// Returns 0 for text that does not parse. main refuses a count of 0, but a SIZE that does not
// parse simply becomes 0-byte files.
std::uint64_t parseCount(const std::string& text) {
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Each list line gives size, hash and then the path, which is read after skipping whitespace so
// that it may contain spaces. Reading stops at the first line that does not parse.
int runVerify(const std::string& installDir, const std::string& listPath, bool full) {
    qm::Manifest manifest;
    std::ifstream list(listPath);
    std::uint64_t size = 0;
    std::string sha256;
    std::string path;
    std::uint64_t bytes = 0;
    while (list >> size >> sha256 && std::getline(list >> std::ws, path)) {
        manifest.files.push_back(qm::ManifestFile{.path = path, .size = size, .sha256 = sha256});
        bytes += size;
    }
    if (manifest.files.empty()) {
        std::cerr << "no files listed in " << listPath << "\n";
        return 1;
    }
    qm::LauncherConfig config;
    config.installDir = installDir;
    // The cache path comes from the install folder. Its parent folder is created first so the
    // cache can be saved at the end.
    const std::string cachePath = qm::hashCachePath(config);
    qm::ensureParentDirectory(cachePath);

    // The total time includes loading and saving the cache. The load alone is also reported as
    // cache_load_seconds.
    const auto start = Clock::now();
    qm::HashCache cache;
    qm::loadHashCache(cache, cachePath);
    const double loadSeconds = secondsSince(start);
    std::vector<qm::InstallPlanItem> plan;
    std::vector<std::string> skipped;
    std::atomic<bool> stop{false};
    std::uint64_t reports = 0;
    const int result = qm::buildInstallPlan(
        installDir, cache, manifest, qm::stagingFolder(config), full,
        [&reports](const qm::VerifyProgress&) { ++reports; }, stop, plan, skipped);
    // The cache is saved only when verification changed it, so a run where the cache decided every
    // file writes nothing.
    if (cache.changed) {
        qm::saveHashCache(cache, cachePath);
    }
    const double seconds = secondsSince(start);
    // The list is expected to match the installed files exactly. Any differing file, or planning
    // that stopped, fails the run.
    if (result != 0 || !plan.empty()) {
        std::cerr << "verification found " << plan.size() << " differing files\n";
        return 1;
    }
    // "hashed yes" means files were actually read: either the run was full, or the cache changed
    // because some entry had to be rehashed.
    std::printf("files %zu\nhashed %s\ncache_load_seconds %.3f\n", manifest.files.size(),
                full || cache.changed ? "yes" : "no", loadSeconds);
    // Bytes are counted only in full mode. Otherwise the cache may have skipped reading the files,
    // and a throughput would mean nothing.
    printResult(seconds, full ? bytes : 0);
    return 0;
}

// The files of the apply benchmark: COUNT installed files in 100 folders and the staged new
// version of each, the names the plan uses.
struct ReplaceLayout {
    std::string relative;
    std::string target;
    std::string staged;
};

// Spreads the files over 100 folders by i % 100: i = 1234 gives "data34/file001234.dat", and its
// staged copy is the same name with ".qmtmp" appended, under the staging folder.
std::vector<ReplaceLayout> replaceLayout(const std::string& installDir, std::uint64_t count) {
    qm::LauncherConfig config;
    config.installDir = installDir;
    const std::string staging = qm::stagingFolder(config);
    std::vector<ReplaceLayout> files;
    char name[64];
    for (std::uint64_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof(name), "data%02llu/file%06llu.dat",
                      static_cast<unsigned long long>(i % 100), static_cast<unsigned long long>(i));
        files.push_back({name, qm::joinPath(installDir, name),
                         qm::joinPath(staging, std::string(name) + ".qmtmp")});
    }
    return files;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    qm::ensureParentDirectory(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The whole install folder is removed first, with errors ignored. Each file is then written as
// SIZE bytes of 'o', and its staged version as SIZE bytes of 'n'.
int runPrepareReplace(const std::string& installDir, std::uint64_t count, std::uint64_t size) {
    std::error_code ignored;
    std::filesystem::remove_all(installDir, ignored);
    for (const ReplaceLayout& file : replaceLayout(installDir, count)) {
        std::string bytes(size, 'o');
        if (!writeBytes(file.target, bytes)) {
            std::cerr << "cannot write " << file.target << "\n";
            return 1;
        }
        bytes.assign(size, 'n');
        if (!writeBytes(file.staged, bytes)) {
            std::cerr << "cannot write " << file.staged << "\n";
            return 1;
        }
    }
    return 0;
}

// Expects a prepare-replace with the same INSTALL and COUNT just before, because it installs the
// staged files that run wrote. The plan marks every file for download with size 0.
int runApply(const std::string& installDir, std::uint64_t count) {
    std::vector<qm::InstallPlanItem> plan;
    for (const ReplaceLayout& file : replaceLayout(installDir, count)) {
        qm::InstallPlanItem item;
        item.action = qm::InstallAction::Download;
        item.file.path = file.relative;
        item.file.size = 0;
        item.targetPath = file.target;
        item.stagedPath = file.staged;
        plan.push_back(std::move(item));
    }
    qm::UpdateTransaction transaction(installDir);
    std::string failedPath;
    std::string error;
    const auto start = Clock::now();
    // Only the apply is timed for printResult. The commit is timed on its own and printed as
    // commit_seconds.
    if (!qm::applyInstallPlan(transaction, plan, failedPath, error)) {
        std::cerr << "apply failed at " << failedPath << ": " << error << "\n";
        return 1;
    }
    const double applySeconds = secondsSince(start);
    const auto commitStart = Clock::now();
    qm::commitTransaction(transaction);
    std::printf("files %zu\ncommit_seconds %.3f\n", plan.size(), secondsSince(commitStart));
    printResult(applySeconds, 0);
    return 0;
}

// Also consumes the staged files, so it needs a fresh prepare-replace before each run. It stops at
// the first rename that fails.
int runRenameLoop(const std::string& installDir, std::uint64_t count) {
    const std::vector<ReplaceLayout> files = replaceLayout(installDir, count);
    const auto start = Clock::now();
    for (const ReplaceLayout& file : files) {
        std::error_code error;
        std::filesystem::rename(file.staged, file.target, error);
        if (error) {
            std::cerr << "rename failed for " << file.staged << ": " << error.message() << "\n";
            return 1;
        }
    }
    const double seconds = secondsSince(start);
    std::printf("files %zu\n", files.size());
    printResult(seconds, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    if (args[0] == "download") {
        // Options are read as flag and value pairs, and a repeated flag keeps its last value. A
        // valid call such as "download --base B --channel C --dir D" has 7 arguments, so an even
        // count means a flag lacks its value.
        std::map<std::string, std::string> options;
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            options[args[i]] = args[i + 1];
        }
        if (args.size() % 2 == 0) {
            return usage();
        }
        return runDownload(options);
    }
    if (args[0] == "sha256" && args.size() == 2) {
        return runSha256(args[1]);
    }
    if (args[0] == "lzma-decode" && args.size() == 4) {
        return runLzmaDecode(args[1], args[2], args[3]);
    }
    if (args[0] == "zstd-decode" && (args.size() == 4 || args.size() == 5)) {
        return runZstdDecode(args[1], args[2], args[3], args.size() == 5 ? args[4] : "");
    }
    if (args[0] == "verify" && (args.size() == 3 || (args.size() == 4 && args[3] == "full"))) {
        return runVerify(args[1], args[2], args.size() == 4);
    }
    // A count of 0, whether given as 0 or as text that does not parse, is refused and falls
    // through to usage.
    if (args[0] == "prepare-replace" && args.size() == 4 && parseCount(args[2]) != 0) {
        return runPrepareReplace(args[1], parseCount(args[2]), parseCount(args[3]));
    }
    if (args[0] == "apply" && args.size() == 3 && parseCount(args[2]) != 0) {
        return runApply(args[1], parseCount(args[2]));
    }
    if (args[0] == "rename-loop" && args.size() == 3 && parseCount(args[2]) != 0) {
        return runRenameLoop(args[1], parseCount(args[2]));
    }
    return usage();
}
