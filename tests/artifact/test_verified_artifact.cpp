// fetch_verified_artifact against the tests' release service: the order of
// its steps and the jobs' steps between them, and which failure ends what.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "artifact/verified_artifact.h"
#include "support/job_fixture.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The one name serves as the file served by the release service, the last part of every URL in
// entry(), and the download's file name in the temp folder, which the success test checks against
// artifact.file.path.
const std::string kArtifactName = "artifact.zip";

// Builds on JobTest; each test gets its own zip served under kArtifactName, and ran_ records the
// job steps in the order fetch_verified_artifact calls them.
class FetchVerifiedArtifact : public JobTest {
public:
    void SetUp() override {
        JobTest::SetUp();
        // One file under a folder, so the extracted tree must show both the folder entry "inner/"
        // and the file.
        zip_ = make_zip({{"inner/file.txt", "unpacked", std::nullopt}});
        serve(kArtifactName, zip_);
    }

    // Primary URL, then mirror URL, then the digest URL. When both downloads fail, the expected
    // message names the mirror, so the mirror's error is the one reported.
    ReleaseDownload entry() const {
        return {"Artifact", service_->url("/files/" + kArtifactName), "windows",
                service_->url("/mirror/" + kArtifactName), service_->url("/files/" + kArtifactName + ".sha256")};
    }

    // Each job step records its name; `failing` names the one that fails.
    ArtifactSteps recording_steps(const std::string& failing = "") {
        // Each lambda captures this, so these steps must not outlive the fixture; failing is
        // captured by copy, and an empty name makes every step succeed.
        ArtifactSteps steps;
        steps.downloaded = [this] { ran_.push_back("downloaded"); };
        steps.digest_fetched = [this, failing](const std::string& digest) -> Status {
            // The digest is part of the recorded name, so the order check also proves the step
            // received the digest that was fetched.
            ran_.push_back("digest_fetched(" + digest + ")");
            if (failing == "digest_fetched") return Error{"the job's digest step failed"};
            return {};
        };
        steps.verified = [this, failing]() -> Status {
            ran_.push_back("verified");
            if (failing == "verified") return Error{"the job's check step failed"};
            return {};
        };
        return steps;
    }

    // The download's own timeout is set to 5 s as well, so a server that stops answering ends the
    // test within a bounded time.
    ArtifactResult fetch(const ReleaseDownload& download, const fs::path& extract_to, const ArtifactSteps& steps) {
        ArtifactPlace place{temp_folder() / kArtifactName, extract_to, {}, 5s};
        place.download.timeout = 5s;
        return fetch_verified_artifact(download, place, channel_.sender, *repaint_, cancel_, steps);
    }

    // Kept so tests can compare size and digest of what was fetched with the exact bytes served.
    std::string zip_;
    std::vector<std::string> ran_;
};

TEST_F(FetchVerifiedArtifact, RunsTheJobsStepsInOrderAndUnpacksTheCheckedFile) {
    const fs::path extracted = temp_folder() / "extract";
    ArtifactResult fetched = fetch(entry(), extracted, recording_steps());
    ASSERT_TRUE(std::holds_alternative<VerifiedArtifact>(fetched)) << std::get<ArtifactFailure>(fetched).message;
    // Computed from the served bytes and not taken from the service, so the digest step must have
    // been given the true SHA-256 of the file.
    const std::string digest = sha256_hex(zip_);
    EXPECT_EQ(ran_, (std::vector<std::string>{"downloaded", "digest_fetched(" + digest + ")", "verified"}));
    const VerifiedArtifact& artifact = std::get<VerifiedArtifact>(fetched);
    EXPECT_EQ(artifact.digest, digest);
    EXPECT_EQ(artifact.file.path, temp_folder() / kArtifactName);
    EXPECT_EQ(artifact.file.bytes, zip_.size());
    EXPECT_EQ(tree_of(extracted), (std::map<std::string, std::string>{{"inner/", ""}, {"inner/file.txt", "unpacked"}}));
}

// Both sources answer 503, so the fetch fails with in_download set, no job step has run and no
// extract folder has been made.
TEST_F(FetchVerifiedArtifact, AFailedDownloadRunsNoLaterStep) {
    service_->fail_primary_downloads(503);
    service_->fail_mirror_downloads(503);
    ArtifactResult fetched = fetch(entry(), temp_folder() / "extract", recording_steps());
    ASSERT_TRUE(std::holds_alternative<ArtifactFailure>(fetched));
    const ArtifactFailure& failure = std::get<ArtifactFailure>(fetched);
    EXPECT_TRUE(failure.in_download);
    EXPECT_EQ(failure.message, "Download from " + entry().mirror_url.value() + " returned HTTP 503 Service Unavailable");
    EXPECT_TRUE(ran_.empty());
    EXPECT_FALSE(fs::exists(temp_folder() / "extract"));
}

// Every failure after the download ends the fetch there: no later step runs
// and nothing is unpacked.
TEST_F(FetchVerifiedArtifact, AFailureAfterTheDownloadEndsTheFetchThere) {
    const std::string digest = sha256_hex(zip_);
    ReleaseDownload without_digest = entry();
    // Without a digest URL the fetch refuses after the download step, before any digest is
    // fetched.
    without_digest.sha256_url.reset();
    const struct {
        const char* name;
        ReleaseDownload download;
        std::string failing_step;
        std::string message;
        std::vector<std::string> ran;
    } cases[] = {
        {"no digest URL", without_digest, "", "artifact has no sha256_url; refusing to verify", {"downloaded"}},
        {"the digest step fails", entry(), "digest_fetched", "the job's digest step failed",
         {"downloaded", "digest_fetched(" + digest + ")"}},
        {"the check step fails", entry(), "verified", "the job's check step failed",
         {"downloaded", "digest_fetched(" + digest + ")", "verified"}},
    };
    // Each case extracts into its own folder, named by its index (&c - cases), so a leftover from
    // one case cannot decide another case's exists check.
    for (const auto& c : cases) {
        // The fixture lives across the loop, so each case's record starts empty.
        ran_.clear();
        const fs::path extracted = temp_folder() / (std::string("extract-") + std::to_string(&c - cases));
        ArtifactResult fetched = fetch(c.download, extracted, recording_steps(c.failing_step));
        ASSERT_TRUE(std::holds_alternative<ArtifactFailure>(fetched)) << c.name;
        const ArtifactFailure& failure = std::get<ArtifactFailure>(fetched);
        EXPECT_FALSE(failure.in_download) << c.name;
        EXPECT_EQ(failure.message, c.message) << c.name;
        EXPECT_EQ(ran_, c.ran) << c.name;
        EXPECT_FALSE(fs::exists(extracted)) << c.name;
    }
}

TEST_F(FetchVerifiedArtifact, AFileThatDoesNotMatchItsDigestIsNotUnpacked) {
    service_->publish_wrong_digests();
    const fs::path extracted = temp_folder() / "extract";
    ArtifactResult fetched = fetch(entry(), extracted, recording_steps());
    ASSERT_TRUE(std::holds_alternative<ArtifactFailure>(fetched));
    const ArtifactFailure& failure = std::get<ArtifactFailure>(fetched);
    EXPECT_FALSE(failure.in_download);
    EXPECT_TRUE(failure.message.starts_with("checksum mismatch: expected ")) << failure.message;
    // Two entries: downloaded and digest_fetched. The mismatch is caught before the job's check
    // step runs, and nothing is unpacked.
    ASSERT_EQ(ran_.size(), 2u);
    EXPECT_FALSE(fs::exists(extracted));
}

}  // namespace
}  // namespace ostrel::test
