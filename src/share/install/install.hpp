#pragma once
// Installing a share: the files archive check, the catalogue downloads and the records of the
// files the install places.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cancel/cancel.hpp"
#include "lib/dispatch.hpp"
#include "records/records.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "share/mod/mod.hpp"

namespace share::install {

namespace fs = std::filesystem;

// ---- Files archive ---------------------------------------------------------------------------------

inline constexpr std::uint64_t kArchiveFileLimit = 2'097'152;
inline constexpr std::uint64_t kArchiveTotalLimit = 134'217'728;

// Listed path -> text; "share:invalid" for any defect.
lib::Result<std::map<std::string, std::string>> verify_share_files_archive(std::string bytes,
                                                                           const std::vector<share::mod::ManifestFile>& list);

// Values by their text "id"; later ones win, values without one are dropped.
std::map<std::string, lib::Json> index_by_id(const std::vector<lib::Json>& values);

// ---- Catalogue downloads ----------------------------------------------------------------------------

// One mod file to fetch: from `url` straight into `dest` (through a partial name of its own).
struct DownloadJob {
    std::string url;
    share::mod::ManifestMod mod;
    share::mod::ClientOptions client;
    fs::path dest;
};

// A verified file in its place.
struct DownloadedMod {
    fs::path file;
    share::mod::ManifestMod mod;
};

// Keys of `urls` are "<folder>/<filename>"; every mod must have one. Each file goes to
// `<into>/<folder>/<filename>`, with ".disabled" added when its project is in `disabled`.
std::vector<DownloadJob> share_download_jobs(const std::vector<share::mod::ManifestMod>& mods,
                                             const std::map<std::string, std::string>& urls,
                                             const share::mod::ClientOptions& client, const fs::path& into,
                                             const std::set<std::string>& disabled = {});

inline constexpr std::size_t kParallelDownloads = 6;
inline constexpr int kDownloadTries = 3;
inline constexpr std::uint64_t kDownloadLimit = 2'147'483'648ull;

// One job with up to three tries through the download coordinator: "share:mod_unavailable:<name>"
// when all fail, the file system's text when the file cannot be written.
lib::Result<DownloadedMod> run_download_job(const DownloadJob& job);

// Runs the jobs six at a time, each started in list order as another ends; results come in the
// order the jobs finish. Dropping the stream stops the running downloads, removes their partial
// files and starts nothing more; it returns once they have stopped.
class DownloadStream {
public:
    explicit DownloadStream(std::vector<DownloadJob> jobs, std::size_t parallel = kParallelDownloads);
    ~DownloadStream();
    DownloadStream(const DownloadStream&) = delete;
    DownloadStream& operator=(const DownloadStream&) = delete;

    struct End {};
    using Item = std::variant<DownloadedMod, std::string, End>;  // std::string: the error text
    // The next finished result, waiting at most `wait`; nothing when none is ready yet.
    std::optional<Item> next(std::chrono::milliseconds wait);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

struct Cancelled {};
using PollResult = std::variant<DownloadedMod, std::string, DownloadStream::End, Cancelled>;
// The next download, or Cancelled once the task has been cancelled.
PollResult poll_with_cancel(DownloadStream& stream, const cancel::TaskCancelGuard& guard);

// ---- Install records ----------------------------------------------------------------------------------

// The sidecar of a placed catalogue mod, with the folder it belongs to.
std::pair<std::string, records::InstalledMod> share_mod_sidecar(const share::mod::ManifestMod& mod,
                                                                 const std::map<std::string, lib::Json>& projects,
                                                                 const std::set<std::string>& declined);

// Full paths of the entries that are regular files (links followed) below `base`, in list order.
std::vector<fs::path> existing_files_under(const fs::path& base, const std::vector<std::string>& relative);

// (folder, file name) pairs sorted by folder then name, repeats dropped.
std::vector<std::pair<std::string, std::string>> sorted_content_pairs(std::vector<std::pair<std::string, std::string>> pairs);

// ---- Installing a shared version ---------------------------------------------------------------------

struct ShareInstallOutcome {
    records::Instance instance;  // as its record now stands
    std::vector<std::string> kept_edits;
};

struct InstallOptions {
    share::mod::ClientOptions client;
};

// Writes the instance's record naming the installed version: the install's commit point.
using ShareRecord = std::function<lib::Result<records::Instance>()>;

// Fills the instance's game folder with the fetched version: everything is staged, checked and
// then swapped in at once with its sidecars and follow state, which `record` then commits (a
// kill before it is undone by the next start, one after it finished). `previous` is empty on a
// first install.
lib::Result<ShareInstallOutcome> install_share(const lib::AppHandle& app, std::string_view instance_id,
                                               const share::mod::FetchedShare& share,
                                               const std::vector<std::string>& declined,
                                               const share::mod::FollowState& previous,
                                               const cancel::TaskCancelGuard& cancel, const ShareRecord& record,
                                               const InstallOptions& opts = {});

// The two commands' work.
lib::Result<records::Instance> share_install(const lib::AppHandle& app, std::string_view code,
                                              const std::optional<std::string>& name,
                                              const std::vector<std::string>& declined, std::uint64_t expected,
                                              const std::optional<std::string>& task_id, const InstallOptions& opts = {});
struct ShareUpdateResult {
    records::Instance instance;
    std::vector<std::string> keptEdits;
};
lib::Result<ShareUpdateResult> share_update(const lib::AppHandle& app, std::string_view instance_id,
                                            std::uint64_t expected, const std::vector<std::string>& declined,
                                            const std::vector<std::string>& restored, const InstallOptions& opts = {});

// The area's commands for the dispatcher, and its start-up work (run once, in the order the
// composition root gives).
void register_commands(lib::Registry& reg);
void setup(const lib::AppHandle& app);

}  // namespace share::install
