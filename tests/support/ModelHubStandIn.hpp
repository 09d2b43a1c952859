#pragma once
// The model hub played by a local stand-in: health, the download-links query (which checks the
// parameters' order and presence as the hub expects them), model details, and files that can be
// sent whole, trickled, cut short or refused. Downloads are counted per file.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/StandInService.hpp"

namespace tavk::test {

class ModelHubStandIn {
public:
    static constexpr const char* DOWNLOAD_PATH = "/models/api/v1/models/download";
    static constexpr const char* HEALTH_PATH = "/models/api/v1/health/";
    static constexpr const char* DETAILS_PREFIX = "/models/api/v1/models/";

    explicit ModelHubStandIn(bool tls = true) : service(tls) {
        health(reply(200, R"({"status":"ok"})"));
        service.route("GET", DOWNLOAD_PATH, [this](const LoggedRequest& request, std::size_t) { return answerQuery(request); });
    }

    std::string downloadEndpoint() const { return service.url(DOWNLOAD_PATH); }
    std::string healthEndpoint() const { return service.url(HEALTH_PATH); }
    std::string fileUrl(const std::string& name) const { return service.url("/files/" + name); }

    void health(ScriptedReply r) { service.route("GET", HEALTH_PATH, std::move(r)); }
    void details(const std::string& modelId, ScriptedReply r) { service.route("GET", DETAILS_PREFIX + modelId, std::move(r)); }

    /// The reply to the download-links query of `slug`.
    void answer(const std::string& slug, ScriptedReply r) {
        std::lock_guard lock(mutex);
        answers[slug] = std::move(r);
    }
    /// A usable answer: `hash` and links to the named files of this stand-in.
    void model(const std::string& slug, const std::string& hash, const std::vector<std::string>& files, const std::string& modelId = "") {
        nlohmann::json body{{"hash", hash}, {"download_links", nlohmann::json::array()}};
        for (const auto& f : files) body["download_links"].push_back(fileUrl(f));
        if (!modelId.empty()) body["model_id"] = modelId;
        answer(slug, reply(200, body.dump()));
    }
    /// A file served at /files/<name>, by default whole.
    void file(const std::string& name, const std::string& content) { file(name, reply(200, content, "application/octet-stream")); }
    void file(const std::string& name, ScriptedReply r) { service.route("GET", "/files/" + name, std::move(r)); }

    std::size_t downloads(const std::string& name) const { return service.requestCount("/files/" + name); }
    std::size_t queries() const { return service.requestCount(DOWNLOAD_PATH); }
    std::vector<LoggedRequest> queryRequests() const {
        std::vector<LoggedRequest> out;
        for (auto& r : service.requests())
            if (r.path == DOWNLOAD_PATH) out.push_back(r);
        return out;
    }

    StandInService service;

private:
    // The hub's query: "slug" and "platform" first, then the options that are set, in this order.
    ScriptedReply answerQuery(const LoggedRequest& request) {
        const auto queryStart = request.target.find('?');
        std::vector<std::pair<std::string, std::string>> params;
        if (queryStart != std::string::npos) {
            std::string query = request.target.substr(queryStart + 1);
            std::size_t start = 0;
            while (start <= query.size()) {
                const auto end = std::min(query.find('&', start), query.size());
                const std::string pair = query.substr(start, end - start);
                const auto eq = pair.find('=');
                params.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
                start = end + 1;
            }
        }
        static const std::vector<std::string> options{"optimizationLevel", "compressionLevel", "snpeVersion", "modelPrecisionType"};
        std::size_t next = 0;
        bool ordered = params.size() >= 2 && params[0].first == "slug" && params[1].first == "platform";
        for (std::size_t i = 2; ordered && i < params.size(); ++i) {
            while (next < options.size() && options[next] != params[i].first) ++next;
            ordered = next < options.size() && !params[i].second.empty();
            ++next;
        }
        if (!ordered) return reply(400, R"({"detail":"bad query parameters"})");
        std::string slug;
        for (const auto& [k, v] : request.query)
            if (k == "slug") slug = v;
        std::lock_guard lock(mutex);
        auto it = answers.find(slug);
        if (it == answers.end()) return reply(404, R"({"detail":"Model not found"})");
        return it->second;
    }

    std::mutex mutex;
    std::map<std::string, ScriptedReply> answers;
};

}  // namespace tavk::test
