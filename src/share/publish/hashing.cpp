/*
 * Hashes the enabled files of an instance's three content folders in parallel and remembers the
 * digests for the life of the process. The calling thread gathers the jobs, then starts a small
 * pool whose workers claim indexes from a shared counter and append their results under a lock.
 * Each file goes through a mutex-guarded map first, so a second run over unchanged files needs
 * their size and write time but not their contents.
 */
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "instance/instance.hpp"
#include "lib/digest.hpp"
#include "share/publish/publish.hpp"

namespace share::publish {

namespace {

using CacheKey = std::tuple<std::string, std::uint64_t, fs::file_time_type::rep>;

std::mutex cache_lock;
std::map<CacheKey, std::string>* cache = nullptr;  // created with the first entry, lives with the process
std::atomic<std::uint64_t> reads{0};

struct Job {
    fs::path path;
    std::string folder;
    std::string name;
};

struct Shared {
    // A reference to the caller's vector, which must outlive the workers and stay unchanged while
    // they run.
    const std::vector<Job>& jobs;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<HashedFile> out;
};

void share_hash_worker(Shared& s) {
    for (;;) {
        // Each index is handed out once, so no two workers hash the same job. With 3 jobs and 2
        // workers the counter ends at 5, hence the >= test.
        std::size_t i = s.next.fetch_add(1);
        if (i >= s.jobs.size()) return;
        const auto& job = s.jobs[i];
        auto h = hash_file_sha512_cached(job.path);
        // A file that cannot be read is left out of the result and is not counted as disabled.
        if (!h) continue;
        std::lock_guard g(s.lock);
        s.out.push_back({job.name, h->first, job.folder, h->second});
    }
}

}  // namespace

std::optional<std::pair<std::string, std::uint64_t>> hash_file_sha512_cached(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    auto mtime = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // Size and write time are part of the key, so a file that changes in either misses the old
    // entry and is read again.
    CacheKey key{path.string(), size, mtime.time_since_epoch().count()};
    {
        std::lock_guard g(cache_lock);
        if (cache) {
            if (auto it = cache->find(key); it != cache->end()) return std::pair{it->second, size};
        }
    }
    // The read runs outside cache_lock so that workers can hash different files at once. Two
    // callers that miss on the same key both read the file and store its digest under that one
    // key.
    reads.fetch_add(1);
    auto digest = lib::hash_file(lib::HashAlgo::Sha512, path);
    if (!digest) return std::nullopt;
    std::string hex = std::move(*digest);
    {
        std::lock_guard g(cache_lock);
        if (!cache) cache = new std::map<CacheKey, std::string>();
        (*cache)[key] = hex;
    }
    return std::pair{hex, size};
}

unsigned share_hash_worker_count(unsigned hardware_threads) {
    // The standard library reports 0 when the parallelism is unknown. So 0 gives 2 workers, 4
    // gives 4 and 32 gives 8.
    if (hardware_threads == 0) return 2;
    return std::min(hardware_threads, 8u);
}

std::uint64_t share_hash_reads() { return reads.load(); }

HashedContent hash_share_files(const fs::path& game_dir) {
    HashedContent result;
    std::vector<Job> jobs;
    for (std::string_view folder : {"mods", "resourcepacks", "shaderpacks"}) {
        auto dir = game_dir / folder;
        for (const auto& entry : instance::scan_content_folder(dir)) {
            if (!entry.enabled) {
                ++result.disabled;
                continue;
            }
            jobs.push_back({dir / entry.name, std::string(folder), entry.name});
        }
    }
    Shared shared{jobs};
    shared.out.reserve(jobs.size());
    {
        // The jthread destructors join at the end of this block, so the workers have finished
        // before shared.out is moved below.
        std::vector<std::jthread> workers;
        unsigned n = share_hash_worker_count(std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) workers.emplace_back([&shared] { share_hash_worker(shared); });
    }
    result.files = std::move(shared.out);
    return result;
}

}  // namespace share::publish
