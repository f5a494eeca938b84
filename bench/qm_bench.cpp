// Benchmark driver: runs one piece of the update client and prints wall time, bytes and peak
// resident memory, so the scripts beside it can compare them with standard tools.
//
//   qm_bench download --base URL --channel NAME --dir INSTALL
//   qm_bench sha256 FILE
//   qm_bench lzma-decode IN OUT SIZE
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "launcher/core/config.h"
#include "launcher/core/state_paths.h"
#include "launcher/install/install_plan.h"
#include "launcher/update/download_engine.h"
#include "launcher/update/hash_cache.h"
#include "launcher/update/http_fetch.h"
#include "launcher/update/integrity.h"
#include "launcher/update/lzma_decode.h"
#include "launcher/update/manifest_fetch.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident set in KiB, read from the kernel's status file (0 when it cannot be read).
std::uint64_t peakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

void printResult(double seconds, std::uint64_t bytes) {
    std::printf("seconds %.3f\nbytes %llu\nMiB/s %.1f\npeak_rss_kib %llu\n", seconds,
                static_cast<unsigned long long>(bytes),
                seconds > 0 ? bytes / seconds / 1048576.0 : 0.0,
                static_cast<unsigned long long>(peakRssKib()));
}

int usage() {
    std::cerr << "usage: qm_bench download --base URL --channel NAME --dir INSTALL\n"
                 "       qm_bench sha256 FILE\n"
                 "       qm_bench lzma-decode IN OUT SIZE\n";
    return 2;
}

int runDownload(const std::map<std::string, std::string>& options) {
    for (const char* key : {"--base", "--channel", "--dir"}) {
        if (options.count(key) == 0) {
            return usage();
        }
    }
    qm::LauncherConfig config;
    config.installDir = options.at("--dir");
    config.updateBaseUrl = options.at("--base");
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
    const qm::ManifestFetchResult fetched = qm::fetchManifest(
        curl.get(), channelRoot + "/manifest.json", channelRoot + "/manifest.json.sig", manifest,
        manifestText, signatureText, error, nullptr);
    if (fetched != qm::ManifestFetchResult::Fetched) {
        std::cerr << "manifest not accepted: " << error << "\n";
        return 1;
    }

    qm::HashCache cache;
    std::vector<qm::InstallPlanItem> plan;
    std::vector<std::string> skipped;
    std::atomic<bool> stop{false};
    if (qm::buildInstallPlan(config.installDir, cache, manifest, qm::stagingFolder(config), false,
                             {}, stop, plan, skipped) != 0) {
        std::cerr << "planning stopped\n";
        return 1;
    }
    std::uint64_t bytes = 0;
    for (const qm::InstallPlanItem& item : plan) {
        if (item.action == qm::InstallAction::Download) {
            bytes += qm::downloadSize(item.file);
        }
    }
    std::string errorPath;
    const qm::DownloadResult result =
        qm::downloadPlan(config, plan, {}, stop, errorPath, manifest.bundles);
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

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    if (args[0] == "download") {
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
    return usage();
}
