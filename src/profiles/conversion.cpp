// Instance <-> stored profile.
#include "profiles/profiles.hpp"

namespace profiles {

// The instance's id is not stored in the profile; instance_from_profile takes it separately, so
// the caller has to keep it.
Profile profile_from_instance(const Instance& inst) {
    Profile p;
    p.name = inst.name;
    p.type = "custom";
    p.created = inst.createdAt.offset_text();
    if (inst.lastPlayed) p.lastUsed = inst.lastPlayed->offset_text();
    p.icon = inst.icon;
    p.lastVersionId = inst.minecraftVersion;
    // The Java settings are stored twice: flattened into javaDir and javaArgs, and whole in the
    // extension. Arguments are joined by single spaces, so {"-Xss2M", "-Da=1"} becomes "-Xss2M
    // -Da=1".
    if (inst.javaSettings) {
        p.javaDir = inst.javaSettings->javaPath;
        std::string args;
        for (std::size_t i = 0; i < inst.javaSettings->extraJvmArgs.size(); ++i) {
            if (i) args += ' ';
            args += inst.javaSettings->extraJvmArgs[i];
        }
        p.javaArgs = std::move(args);
    }
    auto& x = p.morvex;
    x.loader = inst.loader;
    x.loaderVersion = inst.loaderVersion;
    x.playTimeSeconds = inst.playTimeSeconds;
    x.notes = inst.notes;
    x.javaSettings = inst.javaSettings;
    x.group = inst.group;
    x.window = inst.window;
    x.modpack = inst.modpack;
    x.share = inst.share;
    x.published = inst.published;
    x.lastSession = inst.lastSession;
    return p;
}

Instance instance_from_profile(const std::string& id, const Profile& p) {
    Instance inst;
    auto created = lib::DateTime::parse(p.created);
    // An unreadable creation date becomes the current time, while an unreadable lastUsed just
    // leaves lastPlayed unset; neither makes the conversion fail.
    inst.createdAt = created ? *created : lib::DateTime::now();
    if (p.lastUsed)
        if (auto lu = lib::DateTime::parse(*p.lastUsed)) inst.lastPlayed = *lu;
    inst.id = id;
    inst.name = p.name;
    inst.minecraftVersion = p.lastVersionId;
    inst.icon = p.icon;
    const auto& x = p.morvex;
    inst.loader = x.loader;
    inst.loaderVersion = x.loaderVersion;
    inst.playTimeSeconds = x.playTimeSeconds;
    // Taken from the extension alone: javaDir and javaArgs are not read back, so a change made
    // only to them does not reach the instance.
    inst.javaSettings = x.javaSettings;
    inst.notes = x.notes;
    inst.group = x.group;
    inst.modpack = x.modpack;
    inst.share = x.share;
    inst.published = x.published;
    inst.lastSession = x.lastSession;
    inst.window = x.window;
    return inst;
}

}  // namespace profiles
