/*
 * Gives install tests a local server that plays the share service, the mod catalogue and the
 * download host together. publish() builds a manifest, its settings archive and the jar bytes, and
 * the handlers answer from that state, signing the manifest text as they send it. It has to run
 * before a share or version request, as those handlers parse manifest_text, which starts out
 * empty. Tests steer downloads through the per-file maps and read back the log, the connection
 * ports and the peak of parallel downloads. One mutex guards what handler threads share.
 */
#pragma once
// A fake share service with the catalogue and its file host, on one server on 127.0.0.1.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../share_mod/support.hpp"
#include "archive/archive.hpp"
#include "kit/kit.hpp"
#include "lib/digest.hpp"

namespace sharetest {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    kit::TempDir d;
    auto w = archive::ZipWriter::create(d.path() / "f.zip");
    for (const auto& [n, data] : entries) EXPECT_TRUE(w->add_bytes(n, data));
    // The archive has to be finished before it is read back, as the bytes are taken from the file
    // and not from the writer.
    EXPECT_TRUE(w->finish());
    return kit::read_file(d.path() / "f.zip");
}

// Share service, catalogue and its file host on one fake.
struct World {
    sharetest::Signer signer;
    std::mutex m;
    std::string manifest_text;
    std::string archive;
    std::map<std::string, std::string> cdn;   // file name -> bytes
    std::map<std::string, int> cdn_status;    // forced status per file
    std::map<std::string, int> cdn_delay_ms;  // wait before answering, per file
    std::map<std::string, int> cdn_wrong;     // this many first answers carry other bytes
    std::vector<std::string> log;
    int open = 0, most_open = 0;              // CDN requests being answered
    std::condition_variable ending;           // cuts the answers' waits short at the end
    bool ended = false;
    std::set<int> cdn_ports;                  // client ports, one per connection
    std::unique_ptr<kit::ScopedEnv> e1, e2, e3;
    // Last, so it goes first: a handler still answering touches the members above.
    kit::FakeServer s;
    World() {
        s.server.Get(R"(/api/share/v1/shares/([A-Z0-9]+))", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard g(m);
            // The sequence is taken from the manifest text itself, so the envelope and the signed
            // content agree.
            auto seq = lib::Json::parse(manifest_text)["sequence"];
            lib::Json o = {{"sequence", seq}, {"publicKey", signer.public_b64()}, {"owner", "Steve"},
                           {"manifest", manifest_text}, {"signature", signer.sign_manifest_b64(manifest_text)}};
            r.set_content(o.dump(), "application/json");
        });
        s.server.Get(R"(/api/share/v1/shares/([A-Z0-9]+)/files/(\d+))", [this](const httplib::Request&, httplib::Response& r) {
            std::lock_guard g(m);
            log.push_back("files");
            r.set_content(archive, "application/zip");
        });
        s.server.Get("/v2/versions", [this](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard g(m);
            log.push_back("versions");
            auto ids = lib::Json::parse(q.get_param_value("ids"));
            auto man = lib::Json::parse(manifest_text);
            lib::Json out = lib::Json::array();
            // Answers follow the manifest's order, not that of the query, and ids that match no
            // mod are left out. The download URL points back at this server's own /cdn/ route.
            for (const auto& mod : man["mods"])
                for (const auto& id : ids)
                    if (id == mod["version"])
                        out.push_back({{"id", mod["version"]}, {"project_id", mod["project"]},
                                       {"files", {{{"hashes", {{"sha512", mod["sha512"]}}}, {"url", s.url("/cdn/" + mod["filename"].get<std::string>())}}}}});
            r.set_content(out.dump(), "application/json");
        });
        s.server.Get("/v2/projects", [this](const httplib::Request& q, httplib::Response& r) {
            {
                std::lock_guard g(m);
                log.push_back("projects");
            }
            // The projects are made up from the requested ids, so this part reads no shared state
            // and needs no lock: id "Pa" gets the title "Title Pa".
            lib::Json out = lib::Json::array();
            for (const auto& id : lib::Json::parse(q.get_param_value("ids")))
                out.push_back({{"id", id}, {"title", "Title " + id.get<std::string>()}, {"server_side", "optional"}});
            r.set_content(out.dump(), "application/json");
        });
        s.server.Get(R"(/cdn/(.+))", [this](const httplib::Request& q, httplib::Response& r) {
            std::string f = q.matches[1];
            int delay = 0;
            {
                std::lock_guard g(m);
                log.push_back("cdn " + f);
                cdn_ports.insert(q.remote_port);
                // Keeps the highest number of downloads open at once. A request counts from here
                // until its wait is over.
                most_open = std::max(most_open, ++open);
                // Looking up a file without an entry yields 0, which means no delay.
                delay = cdn_delay_ms[f];
            }
            // The lock is let go while waiting: the other requests are answered meanwhile.
            std::unique_lock g(m);
            // The wait returns with the lock held again, so the counter and the maps below are
            // read and changed under it.
            ending.wait_for(g, std::chrono::milliseconds(delay), [this] { return ended; });
            --open;
            // A forced status wins over wrong bytes and does not use up their count.
            if (cdn_status.count(f)) {
                r.status = cdn_status[f];
                return;
            }
            // With a count of 2, the first two answers carry other bytes and the third the real
            // ones, which lets a retry succeed.
            if (cdn_wrong[f] > 0) {
                --cdn_wrong[f];
                r.set_content("other bytes", "application/java-archive");
                return;
            }
            r.set_content(cdn[f], "application/java-archive");
        });
        // A kept connection occupies a worker, so the pool size limits how many downloads can
        // overlap and how high most_open can get.
        s.server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        // A high limit keeps the server from closing a connection after a few requests, which
        // would add ports to cdn_ports.
        s.server.set_keep_alive_max_count(1000);
        s.server.set_tcp_nodelay(true);  // else each answer on a kept connection waits for a delayed ACK
        // The server has to be started before its URL goes into the environment variables below.
        s.start();
        e1 = std::make_unique<kit::ScopedEnv>("MORVEX_SHARE_SERVICE_URL", s.url());
        e2 = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_API_URL", s.url());
        e3 = std::make_unique<kit::ScopedEnv>("MORVEX_MODRINTH_CDN_URL", s.url());
    }
    ~World() {
        {
            // The flag is set under the lock so that a handler about to wait cannot miss the
            // wake-up. Without it, teardown would have to sit out the remaining delays.
            std::lock_guard g(m);
            ended = true;
        }
        ending.notify_all();
    }
    // Version `seq` with the given mods (name -> bytes, "opt:" prefix for optional) and settings files.
    void publish(std::uint64_t seq, std::vector<std::pair<std::string, std::string>> mods,
                 std::vector<std::pair<std::string, std::string>> files) {
        share::mod::Manifest man = sharetest::valid_manifest();
        man.sequence = seq;
        man.mods.clear();
        for (auto& [name, bytes] : mods) {
            bool optional = name.starts_with("opt:");
            std::string n = optional ? name.substr(4) : name;
            // The version id includes the first six hex digits of the hash, so new bytes give a
            // new version of the same project. "opt:a" becomes project "Pa" and file "a.jar",
            // marked optional.
            man.mods.push_back({"mods", "P" + n, "V" + n + lib::sha512_hex(bytes).substr(0, 6), n + ".jar",
                                lib::sha512_hex(bytes), bytes.size(), n, optional});
            // Jars from earlier calls stay available; a repeated name gets the new bytes.
            cdn[n + ".jar"] = bytes;
        }
        // Drops the files entry of the sample manifest, so an empty list publishes a version
        // without an archive.
        man.files.reset();
        if (!files.empty()) {
            // This lock ends with the block, since the mutex is not recursive and is taken again
            // below.
            std::lock_guard g(m);
            archive = zip_of(files);
            share::mod::ManifestFiles mf{lib::sha512_hex(archive), archive.size(), {}};
            for (auto& [p, t] : files) mf.list.push_back({p, lib::sha512_hex(t), false});
            man.files = mf;
        }
        // The text is replaced last, once the jars and the archive it refers to are in place.
        std::lock_guard g(m);
        manifest_text = share::mod::serialize_manifest(man);
    }
};

}  // namespace sharetest
