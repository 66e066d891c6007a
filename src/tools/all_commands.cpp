#include "tools/core.hpp"

// An area that has a commands.cpp defines there, in its namespace,
// `void register_commands(lib::Registry&)` and `void setup(const lib::AppHandle&)` (which may do
// nothing). The build defines MORVEX_HAS_<AREA> for each such area.

#if MORVEX_HAS_LIB
namespace lib {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace lib
#endif
#if MORVEX_HAS_CANCEL
namespace cancel {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace cancel
#endif
#if MORVEX_HAS_PATHS
namespace paths {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace paths
#endif
#if MORVEX_HAS_NET
namespace net {
std::string endpoints_table_text();
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace net
#endif
#if MORVEX_HAS_ARCHIVE
namespace archive {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace archive
#endif
#if MORVEX_HAS_PLATFORM
namespace platform {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace platform
#endif
#if MORVEX_HAS_STORAGE
namespace storage {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace storage
#endif
#if MORVEX_HAS_PROFILES
namespace profiles {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace profiles
#endif
#if MORVEX_HAS_INSTANCE
namespace instance {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
void clear_unfinished_work(const lib::AppHandle&);
}  // namespace instance
#endif
#if MORVEX_HAS_LOCAL_FILES
namespace local_files {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace local_files
#endif
#if MORVEX_HAS_CONFIG_FILES
namespace config_files {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace config_files
#endif
#if MORVEX_HAS_VERSIONS
namespace versions {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace versions
#endif
#if MORVEX_HAS_JAVA
namespace java {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace java
#endif
#if MORVEX_HAS_LAUNCHER
namespace launcher {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace launcher
#endif
#if MORVEX_HAS_AUTH
namespace auth {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace auth
#endif
#if MORVEX_HAS_SKINS
namespace skins {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace skins
#endif
#if MORVEX_HAS_MODRINTH
namespace modrinth {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace modrinth
#endif
#if MORVEX_HAS_IDENTIFY
namespace identify {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace identify
#endif
#if MORVEX_HAS_DEPS
namespace deps {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace deps
#endif
#if MORVEX_HAS_WORLDS
namespace worlds {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace worlds
#endif
#if MORVEX_HAS_SNAPSHOT
namespace snapshot {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace snapshot
#endif
#if MORVEX_HAS_LOGS
namespace logs {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace logs
#endif
#if MORVEX_HAS_SHARE_MOD
namespace share::mod {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace share::mod
#endif
#if MORVEX_HAS_SHARE_RULES
namespace share::rules {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace share::rules
#endif
#if MORVEX_HAS_SHARE_PUBLISH
namespace share::publish {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace share::publish
#endif
#if MORVEX_HAS_SHARE_INSTALL
namespace share::install {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace share::install
#endif
#if MORVEX_HAS_SHARE_SERVER_PACK
namespace share::server_pack {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace share::server_pack
#endif
#if MORVEX_HAS_WATCH
namespace watch {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace watch
#endif
#if MORVEX_HAS_LOCALE
namespace locale {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace locale
#endif
#if MORVEX_HAS_DISCORD
namespace discord {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace discord
#endif
#if MORVEX_HAS_SHORTCUT
namespace shortcut {
void register_commands(lib::Registry&);
void setup(const lib::AppHandle&);
}  // namespace shortcut
#endif

namespace core {

void register_all(lib::Registry& reg) {
    (void)reg;
#if MORVEX_HAS_LIB
    lib::register_commands(reg);
#endif
#if MORVEX_HAS_CANCEL
    cancel::register_commands(reg);
#endif
#if MORVEX_HAS_PATHS
    paths::register_commands(reg);
#endif
#if MORVEX_HAS_NET
    net::register_commands(reg);
#endif
#if MORVEX_HAS_ARCHIVE
    archive::register_commands(reg);
#endif
#if MORVEX_HAS_PLATFORM
    platform::register_commands(reg);
#endif
#if MORVEX_HAS_STORAGE
    storage::register_commands(reg);
#endif
#if MORVEX_HAS_PROFILES
    profiles::register_commands(reg);
#endif
#if MORVEX_HAS_INSTANCE
    instance::register_commands(reg);
#endif
#if MORVEX_HAS_LOCAL_FILES
    local_files::register_commands(reg);
#endif
#if MORVEX_HAS_CONFIG_FILES
    config_files::register_commands(reg);
#endif
#if MORVEX_HAS_VERSIONS
    versions::register_commands(reg);
#endif
#if MORVEX_HAS_JAVA
    java::register_commands(reg);
#endif
#if MORVEX_HAS_LAUNCHER
    launcher::register_commands(reg);
#endif
#if MORVEX_HAS_AUTH
    auth::register_commands(reg);
#endif
#if MORVEX_HAS_SKINS
    skins::register_commands(reg);
#endif
#if MORVEX_HAS_MODRINTH
    modrinth::register_commands(reg);
#endif
#if MORVEX_HAS_IDENTIFY
    identify::register_commands(reg);
#endif
#if MORVEX_HAS_DEPS
    deps::register_commands(reg);
#endif
#if MORVEX_HAS_WORLDS
    worlds::register_commands(reg);
#endif
#if MORVEX_HAS_SNAPSHOT
    snapshot::register_commands(reg);
#endif
#if MORVEX_HAS_LOGS
    logs::register_commands(reg);
#endif
#if MORVEX_HAS_SHARE_MOD
    share::mod::register_commands(reg);
#endif
#if MORVEX_HAS_SHARE_RULES
    share::rules::register_commands(reg);
#endif
#if MORVEX_HAS_SHARE_PUBLISH
    share::publish::register_commands(reg);
#endif
#if MORVEX_HAS_SHARE_INSTALL
    share::install::register_commands(reg);
#endif
#if MORVEX_HAS_SHARE_SERVER_PACK
    share::server_pack::register_commands(reg);
#endif
#if MORVEX_HAS_WATCH
    watch::register_commands(reg);
#endif
#if MORVEX_HAS_LOCALE
    locale::register_commands(reg);
#endif
#if MORVEX_HAS_DISCORD
    discord::register_commands(reg);
#endif
#if MORVEX_HAS_SHORTCUT
    shortcut::register_commands(reg);
#endif
}

void setup(const lib::AppHandle& app) {
    (void)app;
    // Order matters: the data folder first, the shared objects the start-up creates (Discord
    // sender) before the launcher document, which sends its first message, and the document
    // before anything that reads it.
#if MORVEX_HAS_PATHS
    paths::setup(app);
#endif
#if MORVEX_HAS_PLATFORM
    platform::setup(app);
#endif
#if MORVEX_HAS_DISCORD
    discord::setup(app);
#endif
#if MORVEX_HAS_INSTANCE
    instance::setup(app);
#endif
#if MORVEX_HAS_STORAGE
    storage::setup(app);
#endif
#if MORVEX_HAS_LOCALE
    locale::setup(app);
#endif
#if MORVEX_HAS_WATCH
    watch::setup(app);
#endif
#if MORVEX_HAS_PROFILES
    profiles::setup(app);
#endif
#if MORVEX_HAS_INSTANCE && MORVEX_HAS_PROFILES
    // Needs the document: an interrupted import leaves a record to drop.
    instance::clear_unfinished_work(app);
#endif
#if MORVEX_HAS_LAUNCHER
    launcher::setup(app);
#endif
#if MORVEX_HAS_AUTH
    auth::setup(app);
#endif
#if MORVEX_HAS_LIB
    lib::setup(app);
#endif
#if MORVEX_HAS_CANCEL
    cancel::setup(app);
#endif
#if MORVEX_HAS_NET
    net::setup(app);
#endif
#if MORVEX_HAS_ARCHIVE
    archive::setup(app);
#endif
#if MORVEX_HAS_LOCAL_FILES
    local_files::setup(app);
#endif
#if MORVEX_HAS_CONFIG_FILES
    config_files::setup(app);
#endif
#if MORVEX_HAS_VERSIONS
    versions::setup(app);
#endif
#if MORVEX_HAS_JAVA
    java::setup(app);
#endif
#if MORVEX_HAS_SKINS
    skins::setup(app);
#endif
#if MORVEX_HAS_MODRINTH
    modrinth::setup(app);
#endif
#if MORVEX_HAS_IDENTIFY
    identify::setup(app);
#endif
#if MORVEX_HAS_DEPS
    deps::setup(app);
#endif
#if MORVEX_HAS_WORLDS
    worlds::setup(app);
#endif
#if MORVEX_HAS_SNAPSHOT
    snapshot::setup(app);
#endif
#if MORVEX_HAS_LOGS
    logs::setup(app);
#endif
#if MORVEX_HAS_SHARE_MOD
    share::mod::setup(app);
#endif
#if MORVEX_HAS_SHARE_RULES
    share::rules::setup(app);
#endif
#if MORVEX_HAS_SHARE_PUBLISH
    share::publish::setup(app);
#endif
#if MORVEX_HAS_SHARE_INSTALL
    share::install::setup(app);
#endif
#if MORVEX_HAS_SHARE_SERVER_PACK
    share::server_pack::setup(app);
#endif
#if MORVEX_HAS_SHORTCUT
    shortcut::setup(app);
#endif
}

std::string endpoints_text() {
#if MORVEX_HAS_NET
    return net::endpoints_table_text();
#else
    return {};
#endif
}

}  // namespace core
