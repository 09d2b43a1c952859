/*
 * Plays the server side of an event upload over HTTP so that a test can script its answers and
 * then inspect what arrived. The constructor routes the limits, events and prepare paths to
 * handlers; answering a prepare request adds one PUT route per accepted file, and the handler of
 * that route checks the body. The test sets refusals and statuses, the handlers read them and
 * record results, and the test reads those back as copies. Handlers run on the service's threads,
 * so the scripted and recorded state sits behind one mutex.
 */
#pragma once
// The events service played by a local stand-in: the limits ("/v2/api-usage"), event batches
// ("/v2/events") answered per event, file-group preparation ("/v2/files/prepare-batch") handing
// out upload addresses on this stand-in, and the uploads themselves (PUT), which are checked
// against what was prepared: content type, no key, size and SHA-256. Needs tarvik_proto_headers.

#include <openssl/evp.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Event.pb.h"
#include "support/StandInService.hpp"

namespace tavk::test {

// Refused names and recorded results only accumulate: no method clears them, so a test that needs
// a clean state needs a new object.
class EventsServiceStandIn {
public:
    static constexpr const char* LIMITS_PATH = "/v2/api-usage";
    static constexpr const char* EVENTS_PATH = "/v2/events";
    static constexpr const char* PREPARE_PATH = "/v2/files/prepare-batch";

    /// Generous limits: every test starts from these.
    static proto::event::ApiUsage defaultLimits() {
        proto::event::ApiUsage usage;
        usage.mutable_files()->set_max_file_size_bytes(10 * 1024 * 1024);
        usage.mutable_files()->set_remaining_storage_bytes(1024ull * 1024 * 1024);
        usage.mutable_files()->set_groups_per_allocation(10);
        usage.mutable_files()->set_files_per_group_in_allocation(10);
        usage.mutable_events()->set_events_per_request(100);
        return usage;
    }

    EventsServiceStandIn() {
        limits(defaultLimits());
        service.route("POST", EVENTS_PATH, [this](const LoggedRequest& r, std::size_t i) { return answerEvents(r, i); });
        service.route("POST", PREPARE_PATH, [this](const LoggedRequest& r, std::size_t i) { return answerPrepare(r, i); });
    }

    // The service's threads use the members below: stop it before they go.
    ~EventsServiceStandIn() { service.stop(); }
    // The routed handlers capture this object's address, so it must stay where it was built.
    EventsServiceStandIn(const EventsServiceStandIn&) = delete;
    EventsServiceStandIn& operator=(const EventsServiceStandIn&) = delete;

    std::string baseUrl() const { return service.baseUrl(); }

    void limits(const proto::event::ApiUsage& usage) { service.route("GET", LIMITS_PATH, reply(200, usage.SerializeAsString(), "application/x-protobuf")); }
    void limitsScript(StandInService::Script script) { service.route("GET", LIMITS_PATH, std::move(script)); }

    /// Status of the n-th event batch (from 0); 200 answers per event.
    void eventsStatus(std::function<int(std::size_t)> status) {
        // The function is later called with the mutex held, so it must not call methods of this
        // object that lock it; the mutex is not recursive. The same holds for the other two status
        // functions.
        std::lock_guard lock(mutex);
        eventsStatusOf = std::move(status);
    }
    /// Answers only the first `count` events of each batch.
    void answerOnly(std::size_t count) {
        // Events past the limit get no result and are not recorded as accepted. With a count of 2,
        // a batch of 5 yields 2 results and the other 3 events are left unanswered.
        std::lock_guard lock(mutex);
        answerLimit = count;
    }
    // Matches by name, so every later event of that name is refused while the rest of its batch is
    // still accepted.
    void rejectEvent(const std::string& name) {
        std::lock_guard lock(mutex);
        rejectedEventNames.insert(name);
    }
    /// Status of the n-th preparation (from 0).
    void prepareStatus(std::function<int(std::size_t)> status) {
        std::lock_guard lock(mutex);
        prepareStatusOf = std::move(status);
    }
    /// A group whose first file has this name is rejected (STORAGE_QUOTA_EXCEEDED).
    void rejectGroupOf(const std::string& fileName) {
        std::lock_guard lock(mutex);
        rejectedGroupFiles.insert(fileName);
    }
    // Refuses just this file; the other files of its group are still prepared.
    void rejectFile(const std::string& fileName) {
        std::lock_guard lock(mutex);
        rejectedFiles.insert(fileName);
    }
    /// Uploads of this file are answered 500.
    void failUploadsOf(const std::string& fileName) {
        // Takes precedence over uploadStatus, and the refused attempts still count in
        // uploadAttempts.
        std::lock_guard lock(mutex);
        failingUploads.insert(fileName);
    }

    /// Status of the n-th upload attempt (from 0) of a file; 200 and 201 take the file.
    void uploadStatus(std::function<int(const std::string& fileName, std::size_t attempt)> status) {
        std::lock_guard lock(mutex);
        uploadStatusOf = std::move(status);
    }
    // Counts every PUT routed for the name, including refused and mismatching ones; a name never
    // uploaded gives 0.
    std::size_t uploadAttempts(const std::string& fileName) const {
        std::lock_guard lock(mutex);
        const auto it = attempts.find(fileName);
        return it == attempts.end() ? 0 : it->second;
    }

    /// Events the service accepted, in arrival order.
    std::vector<proto::event::Event> acceptedEvents() const {
        std::lock_guard lock(mutex);
        return accepted;
    }
    /// Files whose upload matched what was prepared: file name to content.
    std::multimap<std::string, std::string> uploadedFiles() const {
        std::lock_guard lock(mutex);
        return uploaded;
    }
    /// Uploads that broke a rule (content type, key, size, checksum), described.
    std::vector<std::string> badUploads() const {
        std::lock_guard lock(mutex);
        return problems;
    }
    // Reads the service's own request log rather than the recorded results, so bodies of requests
    // that were refused are included.
    std::vector<std::string> bodiesOf(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.path == path) out.push_back(r.body);
        return out;
    }

    // Gives 64 lowercase hex digits; the upload check compares them as text, so a prepared
    // checksum must be lowercase too.
    static std::string sha256(const std::string& data) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
        std::string out;
        static const char* hex = "0123456789abcdef";
        for (unsigned i = 0; i < length; ++i) {
            // High half of the byte first: 0x3f gives '3' (0x3f >> 4 is 3), then 'f' (0x3f & 15 is
            // 15).
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 15];
        }
        return out;
    }

    // Declared before the state its handlers use, so it would be destroyed after that state; hence
    // the explicit stop in the destructor.
    StandInService service;

private:
    ScriptedReply answerEvents(const LoggedRequest& request, std::size_t index) {
        proto::event::BatchUploadEvents batch;
        if (!batch.ParseFromString(request.body)) return reply(400, "bad batch", "text/plain");
        std::lock_guard lock(mutex);
        const int status = eventsStatusOf ? eventsStatusOf(index) : 200;
        if (status != 200) return reply(status, "", "application/x-protobuf");
        proto::event::BatchUploadEventsResult result;
        for (int i = 0; i < batch.events_size() && static_cast<std::size_t>(i) < answerLimit; ++i) {
            const auto& event = batch.events(i);
            auto* r = result.add_events();
            if (rejectedEventNames.count(event.name()) != 0) {
                r->mutable_rejected()->set_message("rejected by the stand-in");
            } else {
                // The number is the count accepted so far, across batches. If the second of the
                // first three events is rejected, the others get hub-0 and hub-1.
                r->mutable_accepted()->set_id("hub-" + std::to_string(accepted.size()));
                accepted.push_back(event);
            }
        }
        return reply(200, result.SerializeAsString(), "application/x-protobuf");
    }

    ScriptedReply answerPrepare(const LoggedRequest& request, std::size_t index) {
        proto::event::BatchPrepareFileUpload batch;
        if (!batch.ParseFromString(request.body)) return reply(400, "bad batch", "text/plain");
        std::vector<std::pair<std::string, proto::event::PrepareFileUpload>> routes;
        proto::event::BatchFileUploadResult result;
        {
            std::lock_guard lock(mutex);
            const int status = prepareStatusOf ? prepareStatusOf(index) : 200;
            if (status != 200 && status != 201) return reply(status, "", "application/x-protobuf");
            for (const auto& group : batch.groups()) {
                auto* g = result.add_groups();
                // The size test comes first because files(0) is not valid on an empty group; such
                // a group gets a result with no files.
                if (group.files_size() > 0 && rejectedGroupFiles.count(group.files(0).filename()) != 0) {
                    g->mutable_rejected()->set_reason(proto::event::STORAGE_QUOTA_EXCEEDED);
                    // The refused group keeps its entry, so results stay in the order of the
                    // request's groups.
                    continue;
                }
                for (const auto& file : group.files()) {
                    auto* f = g->add_files();
                    if (rejectedFiles.count(file.filename()) != 0) {
                        f->mutable_rejected()->set_message("rejected by the stand-in");
                        continue;
                    }
                    // Ids are unique across batches, so a name prepared twice gets two separate
                    // upload addresses.
                    const std::string id = "file-" + std::to_string(nextFileId++);
                    f->mutable_accepted()->set_id(id);
                    f->mutable_accepted()->set_upload_url(service.url("/upload/" + id));
                    routes.emplace_back(id, file);
                }
            }
        }
        // Routes are added after the mutex is released but before the reply goes out, so an
        // address exists by the time the client learns it. Each handler keeps its own copy of the
        // file description, since the batch ends with this call.
        for (const auto& [id, file] : routes)
            service.route("PUT", "/upload/" + id, [this, file = file](const LoggedRequest& r, std::size_t) { return answerUpload(r, file); });
        return reply(200, result.SerializeAsString(), "application/x-protobuf");
    }

    ScriptedReply answerUpload(const LoggedRequest& request, const proto::event::PrepareFileUpload& file) {
        std::lock_guard lock(mutex);
        // Counted before any refusal; a new name starts at 0, so the first attempt is number 0.
        const std::size_t attempt = attempts[file.filename()]++;
        if (failingUploads.count(file.filename()) != 0) return reply(500, "upload refused", "text/plain");
        const int status = uploadStatusOf ? uploadStatusOf(file.filename(), attempt) : 200;
        if (status != 200 && status != 201) return reply(status, "", "text/plain");
        // A later check replaces the text of an earlier one, so an upload records at most one
        // problem: a truncated body also fails the hash and is recorded as "checksum".
        std::string problem;
        if (request.header("Content-Type") != file.mime_type()) problem = "content type " + request.header("Content-Type");
        if (!request.header("Authorization").empty()) problem = "Authorization sent with an upload";
        if (static_cast<std::int64_t>(request.body.size()) != file.size()) problem = "size " + std::to_string(request.body.size());
        if (sha256(request.body) != file.checksum()) problem = "checksum";
        if (!problem.empty()) {
            problems.push_back(file.filename() + ": " + problem);
            return reply(400, problem, "text/plain");
        }
        // A multimap, so a second good upload under the same name is kept beside the first.
        uploaded.emplace(file.filename(), request.body);
        return reply(status, "", "text/plain");
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::function<int(std::size_t)> eventsStatusOf;
    std::function<int(std::size_t)> prepareStatusOf;
    std::function<int(const std::string&, std::size_t)> uploadStatusOf;
    // Keyed by file name, not upload id: files of the same name in different groups share one
    // count.
    std::map<std::string, std::size_t> attempts;
    // The largest size_t, which means no limit until answerOnly sets one.
    std::size_t answerLimit = static_cast<std::size_t>(-1);
    std::set<std::string> rejectedEventNames;
    std::set<std::string> rejectedGroupFiles;
    std::set<std::string> rejectedFiles;
    std::set<std::string> failingUploads;
    std::vector<proto::event::Event> accepted;
    std::multimap<std::string, std::string> uploaded;
    std::vector<std::string> problems;
    std::size_t nextFileId = 0;
};

}  // namespace tavk::test
