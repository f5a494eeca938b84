// Benchmark driver for the JSON readers: reads FILE, parses it the way MODE says and prints one
// line of "key=value" figures (wall seconds of the best of RUNS parses, the document's own
// bytes, the process's peak resident memory), so json_bench.sh can compare them with a reference
// tool run beside it. One mode per process, so each peak is its own.
//
//   qm_json_bench document FILE [RUNS]   JsonDocument, as the launcher reads downloaded documents
//   qm_json_bench manifest FILE [RUNS]   parseManifest: the document and the manifest model
//   qm_json_bench tree FILE [RUNS]       parseJson's value tree, as documents were read before
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_clock.h"
#include "launcher/core/json.h"
#include "launcher/core/json_document.h"
#include "launcher/update/manifest.h"

namespace {

using qm::bench::Clock;
using qm::bench::peakRssKib;

int usage() {
    std::fprintf(stderr, "usage: qm_json_bench document|manifest|tree FILE [RUNS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string mode = argv[1];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint64_t rssBeforeKib = peakRssKib();

    double best = 1e30;
    std::size_t documentBytes = 0;
    std::size_t count = 0;
    bool ok = true;
    for (int run = 0; run < runs && ok; ++run) {
        const Clock::time_point start = Clock::now();
        if (mode == "document") {
            qm::JsonDocument document;
            ok = document.parse(text);
            documentBytes = document.bytesAllocated();
            count = document.root().size();
        } else if (mode == "manifest") {
            qm::Manifest manifest;
            std::string error;
            ok = qm::parseManifest(text, manifest, error);
            count = manifest.files.size();
            if (!ok) {
                std::fprintf(stderr, "manifest refused: %s\n", error.c_str());
            }
        } else if (mode == "tree") {
            qm::JsonValue value;
            ok = qm::parseJson(text, value);
            count =
                value.type == qm::JsonType::Array ? value.elements.size() : value.members.size();
        } else {
            return usage();
        }
        best = std::min(best, qm::bench::secondsSince(start));
    }
    if (!ok) {
        std::fprintf(stderr, "%s: parse failed\n", mode.c_str());
        return 1;
    }
    const double mib = static_cast<double>(text.size()) / 1048576.0;
    std::printf(
        "mode=%s bytes=%zu count=%zu seconds=%.4f mib_per_s=%.1f document_bytes=%zu "
        "document_ratio=%.2f peak_rss_kib=%llu text_rss_kib=%llu\n",
        mode.c_str(), text.size(), count, best, mib / best, documentBytes,
        text.empty() ? 0.0 : static_cast<double>(documentBytes) / static_cast<double>(text.size()),
        static_cast<unsigned long long>(peakRssKib()),
        static_cast<unsigned long long>(rssBeforeKib));
    return 0;
}
