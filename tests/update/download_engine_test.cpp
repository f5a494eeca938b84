#include "launcher/update/download_engine.h"
#include "launcher/update/manifest_payload.h"

#include <LzmaEnc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/core/config.h"
#include "launcher/core/log.h"
#include "launcher/core/paths.h"
#include "launcher/core/state_paths.h"
#include "launcher/platform/files.h"
#include "launcher/platform/system.h"
#include "launcher/update/download_transfer.h"
#include "launcher/update/host_fetch.h"
#include "launcher/update/integrity.h"
#include "launcher/update/update_hosts.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "update/zstd_frames.h"

namespace qm {
namespace {

void* heapAlloc(void* /*self*/, size_t size) {
    return std::malloc(size);
}
void heapFree(void* /*self*/, void* address) {
    std::free(address);
}
ISzAlloc gAlloc = {heapAlloc, heapFree};

std::string compressLzma(const std::string& data) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 1;
    props.dictSize = 1 << 16;
    std::string out(13 + data.size() + data.size() / 2 + 1024, '\0');
    SizeT destLen = out.size() - 13;
    SizeT propsSize = 5;
    EXPECT_EQ(
        LzmaEncode(reinterpret_cast<Byte*>(&out[13]), &destLen,
                   reinterpret_cast<const Byte*>(data.data()), data.size(), &props,
                   reinterpret_cast<Byte*>(&out[0]), &propsSize, 0, nullptr, &gAlloc, &gAlloc),
        SZ_OK);
    for (int i = 0; i < 8; ++i) {
        out[5 + i] = static_cast<char>(static_cast<std::uint64_t>(data.size()) >> (8 * i));
    }
    out.resize(13 + destLen);
    return out;
}

std::string content(const std::string& seed, std::size_t size) {
    std::string data;
    while (data.size() < size) {
        data += seed + ":" + std::to_string(data.size()) + ";";
    }
    data.resize(size);
    return data;
}

std::string hashOf(const std::string& bytes) {
    std::string hash;
    EXPECT_TRUE(sha256Hex(bytes, hash));
    return hash;
}

// A batch against the test server: plan items with known contents, the reports it produced.
class DownloadEngine : public ::testing::Test {
  protected:
    DownloadEngine() {
        config_.installDir = dir_.folder();
        config_.updateBaseUrl = server_.url("/");
        config_.channel = "stable";
        LauncherLog::instance().open(logPath_);
    }
    ~DownloadEngine() override { LauncherLog::instance().open(""); }

    std::string logText() const { return test::readText(logPath_); }

    // A Download item for `path` whose content is `data`; `compressed` offers a ".lzma" copy.
    InstallPlanItem& addFile(const std::string& path, const std::string& data,
                             bool compressed = false) {
        InstallPlanItem item;
        item.file.path = path;
        item.file.size = data.size();
        item.file.sha256 = hashOf(data);
        item.targetPath = joinPath(config_.installDir, path);
        item.stagedPath = joinPath(stagingFolder(config_), path + ".qmtmp");
        if (compressed) {
            const std::string packed = compressLzma(data);
            item.file.lzmaSize = packed.size();
            item.file.lzmaSha256 = hashOf(packed);
            bodies_[path + ".lzma"] = packed;
        }
        bodies_[path] = data;
        plan_.push_back(item);
        return plan_.back();
    }

    // A one-file plan in a folder and against a server of its own, for table rows that must not
    // see each other's part files or requests.
    struct OwnRun {
        LauncherConfig config;
        InstallPlanItem item;
    };
    OwnRun ownRun(const test::TempDir& dir, const test::TestHttpServer& server,
                  const std::string& path, const std::string& data) const {
        OwnRun run{config_, {}};
        run.config.installDir = dir.folder();
        run.config.updateBaseUrl = server.url("/");
        run.item.file.path = path;
        run.item.file.size = data.size();
        run.item.file.sha256 = hashOf(data);
        run.item.stagedPath = dir.file("staging/" + path + ".qmtmp");
        return run;
    }

    void serveAll() {
        for (const auto& [path, body] : bodies_) {
            server_.serve(remote(path), test::TestResponse{.body = body});
        }
    }

    static std::string remote(const std::string& path) { return "/stable/files/" + path; }

    // A bundle of `members` in order, built from the bytes each would be fetched as.
    ManifestBundle bundleOf(const std::string& path, const std::vector<std::string>& members,
                            const std::string& replaceLast = {}) {
        ManifestBundle bundle;
        bundle.path = "_bundles/" + path;
        std::string bytes;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string& member = members[i];
            const bool compressed = bodies_.count(member + ".lzma") != 0;
            std::string memberBytes = bodies_.at(compressed ? member + ".lzma" : member);
            if (i + 1 == members.size() && !replaceLast.empty()) {
                memberBytes = replaceLast;
            }
            bundle.members.push_back(member);
            bundle.memberSizes.push_back(memberBytes.size());
            bytes += memberBytes;
        }
        bundle.size = bytes.size();
        bundle.sha256 = hashOf(bytes);
        bundleBodies_[bundle.path] = bytes;
        return bundle;
    }

    void serveBundle(const ManifestBundle& bundle, std::size_t corruptAt = test::kNoLimit) {
        server_.serve(remote(bundle.path), test::TestResponse{.body = bundleBodies_.at(bundle.path),
                                                              .corruptAt = corruptAt});
    }

    DownloadResult download(const std::vector<ManifestBundle>& bundles = {},
                            UpdateHosts* hosts = nullptr) {
        reports_.clear();
        return downloadPlan(
            config_, plan_,
            [this](const DownloadProgress& progress) {
                reports_.push_back(progress);
                if (stopWhenBytesArrive_ && progress.bytesDone > 0) {
                    stop_ = true;
                }
            },
            stop_, errorPath_, bundles, hosts);
    }

    // Every report keeps within its totals; the last one of a complete batch has everything.
    void expectCompleteReports() {
        ASSERT_FALSE(reports_.empty());
        for (const DownloadProgress& report : reports_) {
            EXPECT_LE(report.bytesDone, report.bytesTotal);
            EXPECT_LE(report.filesDone, report.filesTotal);
        }
        const DownloadProgress& last = reports_.back();
        EXPECT_EQ(last.filesDone, last.filesTotal);
        EXPECT_EQ(last.bytesDone, last.bytesTotal);
        EXPECT_EQ(last.currentFile, "");
        for (const InstallPlanItem& item : plan_) {
            EXPECT_EQ(test::readText(item.stagedPath), bodies_.at(item.file.path))
                << item.file.path;
            EXPECT_FALSE(test::fileExists(item.stagedPath + ".lzma")) << item.file.path;
        }
    }

    std::uint64_t largestTotal() const {
        std::uint64_t largest = 0;
        for (const DownloadProgress& report : reports_) {
            largest = std::max(largest, report.bytesTotal);
        }
        return largest;
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const test::RecordedRequest& request : server_.requests()) {
            paths.push_back(request.path);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    test::TempDir logDir_;
    std::string logPath_ = logDir_.file("launcher.log");
    test::TempDir dir_;
    test::TestHttpServer server_;
    LauncherConfig config_;
    std::vector<InstallPlanItem> plan_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, std::string> bundleBodies_;
    std::vector<DownloadProgress> reports_;
    std::atomic<bool> stop_{false};
    bool stopWhenBytesArrive_ = false;
    std::string errorPath_ = "unset";
};

TEST_F(DownloadEngine, StagedFilesThatAlreadyMatchAreNotFetchedAgain) {
    for (int i = 0; i < 3; ++i) {
        const InstallPlanItem& item = addFile("data/f" + std::to_string(i), content("f", 300));
        test::writeText(item.stagedPath, bodies_.at(item.file.path));
    }
    InstallPlanItem removal;
    removal.action = InstallAction::Remove;
    removal.file.path = "old.bin";
    plan_.push_back(removal);

    EXPECT_EQ(download(), DownloadResult::Complete);
    EXPECT_EQ(errorPath_, "");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].filesTotal, 3u);
    EXPECT_EQ(reports_[0].filesDone, 3u);
    EXPECT_EQ(reports_[0].bytesDone, 900u);
    EXPECT_EQ(reports_[0].bytesTotal, 900u);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadEngine, FetchesManyFilesAndCompressedCopiesWithEscapedNames) {
    // More files than run at once, some of them through their ".lzma" copy.
    for (int i = 0; i < 12; ++i) {
        addFile("pack/file " + std::to_string(i) + "+x.dat", content("m" + std::to_string(i), 5000),
                i % 3 == 0);
    }
    addFile("empty.txt", "");
    serveAll();

    EXPECT_EQ(download(), DownloadResult::Complete);
    expectCompleteReports();
    EXPECT_EQ(reports_.back().filesTotal, 13u);
    EXPECT_EQ(server_.requestCount(remote("pack/file 0+x.dat.lzma")), 1u);
    EXPECT_EQ(server_.requestCount(remote("pack/file 0+x.dat")), 0u);
    for (const test::RecordedRequest& request : server_.requests()) {
        EXPECT_EQ(request.userAgent, "QuillmereLauncher/1.0.1");
    }
}

// More files than run at once share one cap: the batch takes at least size / cap, less the one
// block (at most 16 KiB) that may overdraw it, and no rate shown runs ahead of the cap by more
// than that block over the first half second. Lower bounds on time only.
TEST_F(DownloadEngine, AllTransfersTogetherStayUnderTheSpeedCap) {
    constexpr double kCap = 200 * 1024;
    constexpr std::size_t kFiles = 10;
    constexpr std::size_t kFileBytes = 48 * 1024;
    for (std::size_t i = 0; i < kFiles; ++i) {
        addFile("capped/f" + std::to_string(i) + ".dat",
                content("c" + std::to_string(i), kFileBytes));
    }
    serveAll();
    config_.network.maxDownloadBytesPerSecond = static_cast<std::uint64_t>(kCap);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(download(), DownloadResult::Complete);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expectCompleteReports();
    EXPECT_GE(seconds, (static_cast<double>(kFiles * kFileBytes) - 16384) / kCap);
    double fastest = 0.0;
    for (const DownloadProgress& report : reports_) {
        fastest = std::max(fastest, report.bytesPerSecond);
    }
    EXPECT_GT(fastest, 0.0);
    EXPECT_LE(fastest, kCap + 2 * 16384);
}

TEST_F(DownloadEngine, ResumesAPartFileOrStartsOverWhenTheRangeIsIgnored) {
    const std::string data = content("resume", 100);
    struct Case {
        const char* name;
        // The first 40 bytes that arrived in an earlier run.
        std::string prefix;
        bool honourRange;
        std::vector<std::string> ranges;  // of the requests, in order
    };
    const Case cases[] = {
        {"range honoured", data.substr(0, 40), true, {"bytes=40-"}},
        // Stale bytes would show if the part file were continued.
        {"range ignored", std::string(40, 'x'), false, {"bytes=40-", ""}},
        // The bytes already on disk count towards the hash: a damaged prefix fails the file,
        // which is then fetched whole.
        {"damaged prefix", std::string(40, 'x'), true, {"bytes=40-", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TestHttpServer server;
        const auto [config, item] = ownRun(dir, server, "game.pak", data);
        test::writeText(item.stagedPath, c.prefix);
        server.serve("/stable/files/game.pak",
                     test::TestResponse{.body = data, .honourRange = c.honourRange});

        std::atomic<bool> stop{false};
        std::string errorPath;
        EXPECT_EQ(downloadPlan(config, {item}, {}, stop, errorPath, {}), DownloadResult::Complete);
        EXPECT_EQ(test::readText(item.stagedPath), data);
        std::vector<std::string> ranges;
        for (const test::RecordedRequest& request : server.requests()) {
            ranges.push_back(request.range);
        }
        EXPECT_EQ(ranges, c.ranges);
    }
}

// The speed counts what arrives, not what a part file kept from an earlier run: 1000 bytes
// dripping in over about a second after 199,000 kept ones. However slow the machine, what
// arrived over at least half a second cannot read above 2000 bytes per second.
TEST_F(DownloadEngine, TheSpeedCountsOnlyBytesThatArrived) {
    const std::string data = content("kept", 200000);
    const InstallPlanItem& item = addFile("kept.bin", data);
    test::writeText(item.stagedPath, data.substr(0, 199000));
    server_.serve(
        remote("kept.bin"),
        test::TestResponse{
            .body = data, .dripBytes = 100, .dripInterval = std::chrono::milliseconds(100)});

    EXPECT_EQ(download(), DownloadResult::Complete);
    expectCompleteReports();
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].range, "bytes=199000-");
    double fastest = 0.0;
    for (const DownloadProgress& report : reports_) {
        fastest = std::max(fastest, report.bytesPerSecond);
    }
    EXPECT_GT(fastest, 0.0);
    EXPECT_LE(fastest, 2000.0);
}

TEST_F(DownloadEngine, APartFileAsLongAsTheFileIsFetchedAgainFromTheStart) {
    const InstallPlanItem& item = addFile("a.bin", content("a", 64));
    test::writeText(item.stagedPath, std::string(64, 'z'));
    serveAll();

    EXPECT_EQ(download(), DownloadResult::Complete);
    expectCompleteReports();
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].range, "");
}

// Each case waits 2 s and 3 s between its attempts.
TEST_F(DownloadEngine, AFileFailingThreeTimesEndsTheBatch) {
    struct Case {
        const char* name;
        test::TestResponse response;
        DownloadResult expected;
        std::string logLine;  // the path follows
    };
    const std::string data = content("bad", 200);
    const Case cases[] = {
        // A body that runs past its size is not the file: damage, not an interruption.
        {"more bytes than the manifest says",
         {.body = data, .extraBytes = "tail"},
         DownloadResult::Damaged,
         "[WARN] Download write rejected (disk or size mismatch): "},
        {"content never matching",
         {.body = data, .corruptAt = 7},
         DownloadResult::Damaged,
         "[WARN] Downloaded file does not match the manifest hash: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TestHttpServer server;
        const auto [config, item] = ownRun(dir, server, "dir/bad.bin", data);
        server.serve("/stable/files/dir/bad.bin", c.response);

        std::atomic<bool> stop{false};
        std::string errorPath;
        EXPECT_EQ(downloadPlan(config, {item}, {}, stop, errorPath, {}), c.expected);
        // Named as the player's system writes paths: the name reaches messages and the log.
        const std::string shown = "dir" + std::string(1, os::kPathSeparator) + "bad.bin";
        EXPECT_EQ(errorPath, shown);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (const test::RecordedRequest& request : requests) {
            EXPECT_EQ(request.range, "") << "a rejected part file must not be resumed";
        }
        EXPECT_FALSE(test::fileExists(item.stagedPath));
        const std::string log = logText();
        EXPECT_NE(log.find(c.logLine + shown), std::string::npos) << log;
        EXPECT_NE(log.find("[ERROR] Download failed for " + shown), std::string::npos) << log;
    }
}

TEST_F(DownloadEngine, ABundleIsUsedOnlyWhenHalfOfItIsNeeded) {
    struct Case {
        std::size_t neededSize;
        bool used;
    };
    for (const Case c : {Case{50, true}, Case{49, false}}) {
        SCOPED_TRACE(c.neededSize);
        plan_.clear();
        bodies_.clear();
        test::TempDir dir;
        config_.installDir = dir.folder();
        addFile("b/needed.bin", content("n", c.neededSize));
        bodies_["b/other.bin"] = content("o", 100 - c.neededSize);
        const ManifestBundle bundle = bundleOf("b1.bin", {"b/needed.bin", "b/other.bin"});
        serveAll();
        serveBundle(bundle);
        const std::size_t before = server_.requests().size();

        EXPECT_EQ(download({bundle}), DownloadResult::Complete);
        expectCompleteReports();
        const auto requests = server_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path,
                  c.used ? remote("_bundles/b1.bin") : remote("b/needed.bin"));
        EXPECT_EQ(reports_.back().bytesTotal, c.used ? 100u : c.neededSize);
        EXPECT_FALSE(test::fileExists(joinPath(stagingFolder(config_), "_bundles/b1.bin")));
    }
}

TEST_F(DownloadEngine, AMemberClaimedByAnEarlierBundleComesFromThatBundleOnly) {
    addFile("x/a", content("a", 30));
    addFile("x/b", content("b", 30), true);
    addFile("x/c", content("c", 3000));
    const ManifestBundle first = bundleOf("one", {"x/a", "x/b"});
    // The later bundle carries other bytes for x/b: taking them would fail its hash.
    const std::string bBytes = bodies_.at("x/b.lzma");
    bodies_["x/b.lzma"] = std::string(bBytes.size(), '?');
    const ManifestBundle second = bundleOf("two", {"x/b", "x/c"});
    bodies_["x/b.lzma"] = bBytes;
    serveAll();
    serveBundle(first);
    serveBundle(second);

    EXPECT_EQ(download({first, second}), DownloadResult::Complete);
    expectCompleteReports();
    EXPECT_EQ(requestedPaths(),
              (std::vector<std::string>{remote("_bundles/one"), remote("_bundles/two")}));
    EXPECT_EQ(reports_.back().bytesTotal, first.size + second.size);
}

TEST_F(DownloadEngine, ABadBundleTurnsIntoSingleFiles) {
    addFile("y/a", content("a", 60));
    addFile("y/b", content("b", 20), true);
    bodies_["y/unneeded"] = content("u", 40);
    const ManifestBundle bundle = bundleOf("y", {"y/a", "y/unneeded", "y/b"});
    serveAll();
    serveBundle(bundle, 3);
    const std::uint64_t needed = plan_[0].file.size + plan_[1].file.lzmaSize;

    EXPECT_EQ(download({bundle}), DownloadResult::Complete);
    expectCompleteReports();
    EXPECT_EQ(largestTotal(), bundle.size);
    EXPECT_EQ(reports_.back().bytesTotal, needed);
    EXPECT_EQ(requestedPaths(),
              (std::vector<std::string>{remote("_bundles/y"), remote("y/a"), remote("y/b.lzma")}));
    const std::string log = logText();
    EXPECT_NE(log.find("[INFO] Downloading 2 files through 1 bundle(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("[WARN] Bundle does not match the manifest hash, downloading its files one "
                       "by one: " +
                       displayPath("_bundles/y")),
              std::string::npos)
        << log;
}

TEST_F(DownloadEngine, ARejectedBundleMemberIsFetchedAlone) {
    addFile("z/a", content("a", 60));
    addFile("z/b", content("b", 50));
    // The bundle itself is consistent, but its copy of z/b is not the manifest's file.
    const ManifestBundle bundle = bundleOf("z", {"z/a", "z/b"}, std::string(50, '!'));
    serveAll();
    serveBundle(bundle);

    EXPECT_EQ(download({bundle}), DownloadResult::Complete);
    expectCompleteReports();
    EXPECT_EQ(requestedPaths(), (std::vector<std::string>{remote("_bundles/z"), remote("z/b")}));
    EXPECT_NE(logText().find("[WARN] Bundle member rejected, downloading it alone: " +
                             displayPath("z/b")),
              std::string::npos);
}

TEST_F(DownloadEngine, TheStopFlagEndsTheBatchAndTheNextOneResumes) {
    const std::string data = content("slow", 4000);
    const InstallPlanItem& item = addFile("slow.bin", data);
    server_.serveSequence(
        remote("slow.bin"),
        {test::TestResponse{
             .body = data, .dripBytes = 40, .dripInterval = std::chrono::milliseconds(200)},
         test::TestResponse{.body = data}});
    stopWhenBytesArrive_ = true;

    EXPECT_EQ(download(), DownloadResult::Stopped);
    const std::string part = test::readText(item.stagedPath);
    ASSERT_FALSE(part.empty()) << "the part file must stay for the next run";
    ASSERT_LT(part.size(), data.size());
    EXPECT_EQ(part, data.substr(0, part.size()));

    stop_ = false;
    stopWhenBytesArrive_ = false;
    EXPECT_EQ(download(), DownloadResult::Complete);
    expectCompleteReports();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(part.size()) + "-");
}

TEST_F(DownloadEngine, ACompressedCopyThatDecodesWronglyIsRejected) {
    struct Case {
        std::string decodesTo;
        const char* reason;
    };
    const std::string data = content("real", 3000);
    const Case cases[] = {
        {content("other", 3000), "hash mismatch"},
        {data.substr(0, 2000), "decompressed size does not match the manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        plan_.clear();
        InstallPlanItem item = addFile("c/file.bin", data);
        const std::string packed = compressLzma(c.decodesTo);
        item.file.lzmaSize = packed.size();
        item.file.lzmaSha256 = hashOf(packed);
        test::writeText(item.stagedPath + ".lzma", packed);

        EXPECT_FALSE(finishDownloadedItem(item, stop_));
        EXPECT_FALSE(test::fileExists(item.stagedPath));
        EXPECT_FALSE(test::fileExists(item.stagedPath + ".lzma"));
        EXPECT_NE(logText().find(std::string("[WARN] Decompressed file rejected (") + c.reason +
                                 "): c/file.bin"),
                  std::string::npos)
            << logText();
    }
}

// A patch rebuilds the file against the installed one, which stays as it was; any failure of
// the patch fetches the file instead in the same batch, with one WARN line.
TEST_F(DownloadEngine, APatchRebuildsTheFileOrFallsBackToTheFile) {
    const std::string installed = content("installed version", 60000);
    std::string changed = installed;
    changed.replace(30000, 16, "sixteen new byte");
    const std::string patch = test::zstdFrame(changed, installed);
    std::string corrupt = patch;
    corrupt[corrupt.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string served;  // the patch's bytes on the server; empty: 404
        std::string onDisk;  // the installed file
        bool fallsBack;
    };
    const std::vector<Case> cases = {
        {"patch", patch, installed, false},
        {"corrupt patch", corrupt, installed, true},
        {"installed file is another", patch, content("another", 60000), true},
        {"patch missing on the server", "", installed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TestHttpServer server;
        OwnRun run = ownRun(dir, server, "data/pack.bin", changed);
        run.item.targetPath = dir.file("data/pack.bin");
        test::writeText(run.item.targetPath, c.onDisk);
        run.item.patch = ManifestPatch{hashOf(installed), patch.size(), hashOf(patch)};
        const std::string patchUri = "/stable/" + patchPath("data/pack.bin", hashOf(installed));
        if (!c.served.empty()) {
            server.serve(patchUri, test::TestResponse{.body = c.served});
        }
        server.serve("/stable/files/data/pack.bin", test::TestResponse{.body = changed});
        LauncherLog::instance().open(dir.file("launcher.log"));
        std::string errorPath = "unset";
        std::vector<DownloadProgress> reports;
        const std::vector<InstallPlanItem> plan = {run.item};
        EXPECT_EQ(downloadPlan(
                      run.config, plan,
                      [&reports](const DownloadProgress& progress) { reports.push_back(progress); },
                      stop_, errorPath, {}),
                  DownloadResult::Complete);
        LauncherLog::instance().open(logPath_);
        EXPECT_TRUE(test::readText(run.item.stagedPath) == changed);
        EXPECT_TRUE(test::readText(run.item.targetPath) == c.onDisk);
        EXPECT_EQ(server.requestCount(patchUri), 1u);
        EXPECT_EQ(server.requestCount("/stable/files/data/pack.bin"), c.fallsBack ? 1u : 0u);
        const std::string log = test::readText(dir.file("launcher.log"));
        EXPECT_EQ(log.find("[WARN] Patch not used (") != std::string::npos, c.fallsBack) << log;
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().bytesTotal, c.fallsBack ? changed.size() : patch.size());
        EXPECT_EQ(reports.back().bytesDone, reports.back().bytesTotal);
        EXPECT_FALSE(test::fileExists(patchPartPathOf(run.item)));
    }
}

// Waits up to 2 s and 3 s between the attempts.
TEST_F(DownloadEngine, EachRetryGoesToTheNextHostUntilOneServesAGoodCopy) {
    const std::string data = content("good", 3000);
    const InstallPlanItem& item = addFile("dir/file.bin", data);
    test::TestHttpServer corrupt;
    test::TestHttpServer good;
    corrupt.serve(remote("dir/file.bin"), {.body = data, .corruptAt = 100});
    good.serve(remote("dir/file.bin"), {.body = data});
    // The base URL lacks the file (404), the first mirror's copy is damaged.
    config_.updateMirrors = {corrupt.url("/"), good.url("/")};

    EXPECT_EQ(download(), DownloadResult::Complete);
    EXPECT_TRUE(stagedFileMatches(item));
    EXPECT_EQ(server_.requestCount(remote("dir/file.bin")), 1u);
    EXPECT_EQ(corrupt.requestCount(remote("dir/file.bin")), 1u);
    EXPECT_EQ(good.requestCount(remote("dir/file.bin")), 1u);
    const std::string log = logText();
    const std::string goodHost = "127.0.0.1:" + std::to_string(good.port());
    EXPECT_NE(log.find("[WARN] Update host 127.0.0.1:" + std::to_string(server_.port()) +
                       " failed (HTTP status 404), trying the next: 127.0.0.1:" +
                       std::to_string(corrupt.port())),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[WARN] Update host 127.0.0.1:" + std::to_string(corrupt.port()) +
                 " failed (a file did not match the manifest hash), trying the next: " + goodHost),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO] Update host in use: " + goodHost), std::string::npos) << log;
}

TEST_F(DownloadEngine, APatchMissingOnTheBaseUrlIsTakenFromAMirror) {
    const std::string installed = content("old", 4000);
    const std::string changed = installed.substr(0, 3000) + content("new", 1000);
    const std::string patch = test::zstdFrame(changed, installed);
    InstallPlanItem& item = addFile("data/pack.bin", changed);
    item.targetPath = dir_.file("data/pack.bin");
    test::writeText(item.targetPath, installed);
    item.patch = ManifestPatch{hashOf(installed), patch.size(), hashOf(patch)};
    test::TestHttpServer mirror;
    mirror.serve("/stable/" + patchPath("data/pack.bin", item.patch->from), {.body = patch});
    config_.updateMirrors = {mirror.url("/")};

    EXPECT_EQ(download(), DownloadResult::Complete);
    EXPECT_TRUE(stagedFileMatches(item));
    EXPECT_EQ(server_.requestCount(remote("data/pack.bin")), 0u) << "the patch was used";
    EXPECT_EQ(logText().find("[WARN] Patch not used ("), std::string::npos) << logText();
}

// A manifest with an objects folder has every payload fetched under its own hash, from whichever
// host serves it; one without reads the legacy paths. Each server here holds only the names its
// row expects (any other path is a 404), and the base URL holds nothing, so the mirror serves.
TEST_F(DownloadEngine, EveryPayloadKindComesFromItsObjectWhenTheManifestNamesTheFolder) {
    const std::string installed = content("old", 4000);
    const std::string patched = installed.substr(0, 3000) + content("new", 1000);
    const std::string patch = test::zstdFrame(patched, installed);
    const std::string zstdFile = content("zstd copy", 5000);
    const std::string zstdCopy = test::zstdFrame(zstdFile);
    const std::string lzmaFile = content("lzma copy", 5000);
    const std::string lzmaCopy = compressLzma(lzmaFile);
    const std::string plainFile = content("plain", 3000);
    const std::string memberA = content("member a", 400);
    const std::string memberB = content("member b", 300);
    for (const char* objects : {"objects/", "store/objects/", ""}) {
        SCOPED_TRACE(objects);
        test::TempDir dir;
        test::TestHttpServer base;
        test::TestHttpServer mirror;
        LauncherConfig config = config_;
        config.installDir = dir.folder();
        config.updateBaseUrl = base.url("/");
        config.updateMirrors = {mirror.url("/")};
        // Served at the payload's object, or at its legacy path without an objects folder.
        const auto serve = [&](const std::string& legacy, const std::string& bytes) {
            mirror.serve("/stable/" + payloadRemotePath(objects, legacy, hashOf(bytes)),
                         {.body = bytes});
        };
        std::vector<InstallPlanItem> plan;
        const auto add = [&](const std::string& path, const std::string& data) -> InstallPlanItem& {
            InstallPlanItem item;
            item.file.path = path;
            item.file.size = data.size();
            item.file.sha256 = hashOf(data);
            item.targetPath = dir.file(path);
            item.stagedPath = dir.file("staging/" + path + ".qmtmp");
            plan.push_back(item);
            return plan.back();
        };
        add("data/plain.bin", plainFile);
        serve("files/data/plain.bin", plainFile);
        InstallPlanItem& lzma = add("data/packed.bin", lzmaFile);
        lzma.file.lzmaSize = lzmaCopy.size();
        lzma.file.lzmaSha256 = hashOf(lzmaCopy);
        serve("files/data/packed.bin.lzma", lzmaCopy);
        InstallPlanItem& zstd = add("data/z.bin", zstdFile);
        zstd.file.zstdSize = zstdCopy.size();
        zstd.file.zstdSha256 = hashOf(zstdCopy);
        serve("files/data/z.bin.zst", zstdCopy);
        InstallPlanItem& delta = add("data/patched.bin", patched);
        test::writeText(delta.targetPath, installed);
        delta.patch = ManifestPatch{hashOf(installed), patch.size(), hashOf(patch)};
        serve(patchPath("data/patched.bin", delta.patch->from), patch);
        add("b/a", memberA);
        add("b/b", memberB);
        ManifestBundle bundle;
        bundle.path = "_bundles/b";
        bundle.members = {"b/a", "b/b"};
        bundle.memberSizes = {memberA.size(), memberB.size()};
        bundle.size = memberA.size() + memberB.size();
        bundle.sha256 = hashOf(memberA + memberB);
        serve("files/_bundles/b", memberA + memberB);

        std::string errorPath;
        EXPECT_EQ(downloadPlan(config, plan, nullptr, stop_, errorPath, {bundle}, nullptr, objects),
                  DownloadResult::Complete)
            << errorPath;
        for (const InstallPlanItem& item : plan) {
            EXPECT_TRUE(stagedFileMatches(item)) << item.file.path;
        }
        // Every payload once, from the mirror, and never by another name.
        const auto requests = mirror.requests();
        EXPECT_EQ(requests.size(), 5u);
        for (const test::RecordedRequest& request : requests) {
            EXPECT_EQ(mirror.requestCount(request.path), 1u) << request.path;
            const bool object = request.path.rfind("/stable/" + std::string(objects), 0) == 0 &&
                                request.path.find("/files/") == std::string::npos &&
                                request.path.find("/patches/") == std::string::npos;
            EXPECT_EQ(object, *objects != '\0') << request.path;
        }
    }
}

// An S3 store answers an anonymous GET of a missing key with 403: the next host is asked as for
// a 404, and when no host has the file the batch fails.
TEST_F(DownloadEngine, AForbiddenFileIsTakenFromTheNextHost) {
    const std::string data = content("forbidden", 700);
    const InstallPlanItem& item = addFile("a.bin", data);
    server_.serve(remote("a.bin"), {.status = 403, .body = "<Error><Code>AccessDenied</Code>"});
    test::TestHttpServer mirror;
    mirror.serve(remote("a.bin"), {.body = data});
    config_.updateMirrors = {mirror.url("/")};

    EXPECT_EQ(download(), DownloadResult::Complete);
    EXPECT_TRUE(stagedFileMatches(item));
    EXPECT_EQ(server_.requestCount(remote("a.bin")), 1u);
    EXPECT_NE(logText().find("failed (HTTP status 403 (missing on this server, or not readable "
                             "there)), trying the next: 127.0.0.1:" +
                             std::to_string(mirror.port())),
              std::string::npos)
        << logText();

    mirror.serve(remote("a.bin"), {.status = 403});
    os::deleteFile(item.stagedPath);
    EXPECT_EQ(download(), DownloadResult::Interrupted);
    EXPECT_EQ(errorPath_, "a.bin");
}

// Longer than the most the second attempt's own pause could be (2 s).
TEST_F(DownloadEngine, ABusyServersRetryAfterDelaysTheNextAttempt) {
    const std::string data = content("later", 500);
    const InstallPlanItem& item = addFile("a.bin", data);
    server_.serveSequence(
        remote("a.bin"),
        {{.status = 503, .body = "busy", .headers = {{"Retry-After", "3"}}}, {.body = data}});

    EXPECT_EQ(download(), DownloadResult::Complete);
    EXPECT_TRUE(stagedFileMatches(item));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::seconds(3));
}

// A rate limit that names its wait defers attempts rather than failing them: four busy answers,
// more than the three attempts a file has, and the file still arrives.
TEST_F(DownloadEngine, ABusyServerThatNamesItsWaitDoesNotUseUpTheAttempts) {
    const std::string data = content("herd", 700);
    const InstallPlanItem& item = addFile("a.bin", data);
    const test::TestResponse busy{.status = 503, .body = "busy", .headers = {{"Retry-After", "1"}}};
    server_.serveSequence(remote("a.bin"), {busy, busy, busy, busy, {.body = data}});

    EXPECT_EQ(download(), DownloadResult::Complete);
    EXPECT_TRUE(stagedFileMatches(item));
    EXPECT_EQ(server_.requestCount(remote("a.bin")), 5u);
}

// A service that answered earlier in the run and is gone for a moment (a restart) is waited
// for without using up attempts; one that never answered is not, so an offline player is not
// held up.
TEST_F(DownloadEngine, AnOutageOfAServiceThatAnsweredIsWaitedOut) {
    const std::string data = content("back", 900);
    const InstallPlanItem& item = addFile("a.bin", data);
    const std::int32_t port = server_.port();
    server_.stop();
    EXPECT_EQ(download(), DownloadResult::Interrupted);
    EXPECT_EQ(logText().find("stopped answering"), std::string::npos) << logText();

    UpdateHosts hosts(config_);
    hosts.served(0);  // the run's documents came from it
    DownloadResult result = DownloadResult::Interrupted;
    std::atomic<bool> waitShown{false};
    DownloadProgress last;
    std::thread run([&] {
        result = downloadPlan(
            config_, plan_,
            [&](const DownloadProgress& progress) {
                waitShown = waitShown || progress.waitingForService;
                last = progress;
            },
            stop_, errorPath_, {}, &hosts);
    });
    // Back where it was once the run has met the refusal and said that it waits.
    EXPECT_TRUE(test::waitForText(logPath_, "[WARN] The update service stopped answering"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!waitShown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waitShown);
    test::TestHttpServer back(port);
    back.serve(remote("a.bin"), {.body = data});
    run.join();
    EXPECT_EQ(result, DownloadResult::Complete) << logText();
    EXPECT_TRUE(stagedFileMatches(item));
    EXPECT_FALSE(last.waitingForService);
}

// A download that keeps making progress rides out every outage, however many: the server drops
// the stream part way, stops for longer than one outage's patience, comes back, drops again and
// stops again. Each drop and each return is driven from the pauses, so no clock decides it.
TEST_F(DownloadEngine, ADownloadThatKeepsMakingProgressRidesOutEveryOutage) {
    const std::string data = content("long", 3000);
    const InstallPlanItem& item = addFile("a.bin", data);
    const std::int32_t port = server_.port();
    server_.serve(remote("a.bin"), {.body = data, .truncateAfter = 1000});
    std::unique_ptr<test::TestHttpServer> back;
    std::int32_t outages = 0;
    std::int64_t outageWaited = 0;
    std::vector<std::string> ranges;
    auto takeRanges = [&](const test::TestHttpServer& server) {
        for (const test::RecordedRequest& request : server.requests()) {
            ranges.push_back(request.range);
        }
    };
    UpdateHosts hosts(config_, nullptr, 1);
    hosts.waits().setWaitHook([&](WaitKind kind, std::int64_t planned) {
        if (kind == WaitKind::Retry) {
            // The stream dropped: the service goes away for a while.
            if (back) {
                takeRanges(*back);
                back.reset();
            } else {
                takeRanges(server_);
                server_.stop();
            }
            ++outages;
            outageWaited = 0;
        } else if (kind == WaitKind::Outage) {
            outageWaited += planned;
            // Two thirds of the patience within each outage: more than it in all.
            if (outageWaited >= 40LL * 1000000000 && !back) {
                back = std::make_unique<test::TestHttpServer>(port);
                back->serve(remote("a.bin"),
                            {.body = data, .truncateAfter = outages == 1 ? 1000 : test::kNoLimit});
            }
        }
        return std::int64_t{0};
    });
    std::vector<DownloadProgress> reports;
    const DownloadResult result = downloadPlan(
        config_, plan_, [&](const DownloadProgress& p) { reports.push_back(p); }, stop_, errorPath_,
        {}, &hosts);
    ASSERT_TRUE(back);
    takeRanges(*back);

    EXPECT_EQ(result, DownloadResult::Complete) << logText();
    EXPECT_TRUE(stagedFileMatches(item));
    EXPECT_EQ(outages, 2);
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1000-", "bytes=2000-"}));
    // The bytes kept on disk stay counted through every pause.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].bytesDone, reports[i - 1].bytesDone) << i;
    }
}

// Only an answer about the range itself throws the part file away; a busy or failing server's
// answer leaves it to be resumed, and the progress shown never falls below it.
TEST_F(DownloadEngine, APartFileIsKeptUnlessTheRangeIsRefused) {
    const std::string data = content("kept", 2000);
    struct Case {
        const char* name;
        test::TestResponse first;
        std::string secondRange;
    };
    const Case cases[] = {
        {"busy", {.status = 503, .body = "busy", .headers = {{"Retry-After", "30"}}}, "bytes=800-"},
        {"server error", {.status = 500, .body = "oops"}, "bytes=800-"},
        {"range refused", {.status = 416, .body = "no"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::TestHttpServer server;
        const auto [config, item] = ownRun(dir, server, "game.pak", data);
        test::writeText(item.stagedPath, data.substr(0, 800));
        server.serveSequence("/stable/files/game.pak", {c.first, {.body = data}});
        UpdateHosts hosts(config, nullptr, 1);
        hosts.waits().setWaitHook([](WaitKind, std::int64_t) { return std::int64_t{0}; });
        std::vector<DownloadProgress> reports;

        std::atomic<bool> stop{false};
        std::string errorPath;
        EXPECT_EQ(downloadPlan(
                      config, {item}, [&](const DownloadProgress& p) { reports.push_back(p); },
                      stop, errorPath, {}, &hosts),
                  DownloadResult::Complete);
        EXPECT_EQ(test::readText(item.stagedPath), data);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].range, "bytes=800-");
        EXPECT_EQ(requests[1].range, c.secondRange);
        if (!c.secondRange.empty()) {
            for (std::size_t i = 1; i < reports.size(); ++i) {
                EXPECT_GE(reports[i].bytesDone, 800u) << i;
            }
        }
    }
}

// A service that keeps answering busy holds a run for about two minutes of waits, documents and
// files together, then the run gives up.
TEST_F(DownloadEngine, BusyAnswersHoldARunForAboutTwoMinutesInAll) {
    const InstallPlanItem& item = addFile("a.bin", content("busy", 300));
    const test::TestResponse busy{
        .status = 503, .body = "busy", .headers = {{"Retry-After", "60"}}};
    server_.serve(remote("a.bin"), busy);
    server_.serve("/stable/version.json", busy);
    auto quickHosts = [this] {
        auto hosts = std::make_unique<UpdateHosts>(config_, nullptr, 1);
        hosts->waits().setWaitHook([](WaitKind, std::int64_t) { return std::int64_t{0}; });
        return hosts;
    };

    auto hosts = quickHosts();
    // The run says the service is busy, not that the download broke.
    EXPECT_EQ(download({}, hosts.get()), DownloadResult::Busy);
    EXPECT_TRUE(hosts->waits().busyExhausted());
    EXPECT_FALSE(stagedFileMatches(item));
    EXPECT_EQ(server_.requestCount(remote("a.bin")), 3u);
    EXPECT_NE(logText().find("[WARN] The update service stayed busy for 12"), std::string::npos)
        << logText();

    // The documents of a run spend the same budget: its download then gives up at once.
    hosts = quickHosts();
    ensureCurlGlobalInit();
    CurlEasyHandle curl = CurlEasyHandle::create();
    HttpResult answer;
    EXPECT_FALSE(fetchFromHosts(curl.get(), *hosts, "version.json", answer, nullptr));
    EXPECT_EQ(server_.requestCount("/stable/version.json"), 3u);
    EXPECT_EQ(answer.error, kServiceBusyError);
    EXPECT_TRUE(hosts->waits().busyExhausted());
    EXPECT_EQ(download({}, hosts.get()), DownloadResult::Busy);
    EXPECT_EQ(server_.requestCount(remote("a.bin")), 4u);
}

TEST_F(DownloadEngine, AUrlRefusedByThePolicyFailsToStart) {
    addFile("a.bin", content("a", 10));
    config_.updateBaseUrl = "http://updates.example.com/";

    EXPECT_EQ(download(), DownloadResult::StartFailed);
    EXPECT_EQ(errorPath_, "a.bin");
}

}  // namespace
}  // namespace qm
