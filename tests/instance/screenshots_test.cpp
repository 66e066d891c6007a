#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "fixture.hpp"

using fixture::touch;
namespace fs = std::filesystem;

namespace {
void set_mtime(const fs::path& p, long long sec) {
    struct timeval tv[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
    ::utimes(p.c_str(), tv);
}
}  // namespace

TEST(Screenshots, ListsPicturesNewestFirst) {
    fixture::Env env;
    auto id = env.add();
    auto shots = env.game(id) / "screenshots";
    EXPECT_TRUE(instance::list_screenshots(env.app, id).empty());
    touch(shots / "a.PNG", "aaaa");
    touch(shots / "b.jpeg", "bb");
    touch(shots / "c.gif");
    touch(shots / "d.jpg.txt");
    touch(shots / "old.jpg");
    fs::create_directories(shots / "e.png");
    fs::create_symlink(shots / "a.PNG", shots / "link.png");
    set_mtime(shots / "a.PNG", 1'000);
    set_mtime(shots / "b.jpeg", 2'000);
    set_mtime(shots / "old.jpg", -5);
    auto list = instance::list_screenshots(env.app, id);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "b.jpeg");
    EXPECT_EQ(list[0].modified, 2'000'000);
    EXPECT_EQ(list[1].name, "a.PNG");
    EXPECT_EQ(list[1].size, 4u);
    EXPECT_EQ(list[1].path, (shots / "a.PNG").string());
    EXPECT_EQ(list[2].name, "old.jpg");
    EXPECT_EQ(list[2].modified, 0);
    EXPECT_EQ(lib::compact(lib::write(list[1])),
              R"({"name":"a.PNG","path":")" + (shots / "a.PNG").string() + R"(","size":4,"modified":1000000})");
}

TEST(Screenshots, DeleteAnyFileButNoPaths) {
    fixture::Env env;
    auto id = env.add();
    auto shots = env.game(id) / "screenshots";
    touch(shots / "notes.txt");
    touch(env.game(id) / "options.txt");
    ASSERT_TRUE(instance::delete_screenshot(env.app, id, "notes.txt"));
    EXPECT_FALSE(fs::exists(shots / "notes.txt"));
    EXPECT_EQ(instance::delete_screenshot(env.app, id, "../options.txt").error(), "Invalid filename: ../options.txt");
    EXPECT_EQ(instance::delete_screenshot(env.app, id, "..").error(), "Invalid filename: ..");
    EXPECT_EQ(instance::delete_screenshot(env.app, id, ".").error(), "Invalid filename: .");
    EXPECT_EQ(instance::delete_screenshot(env.app, id, "gone.png").error(), "gone.png not found");
    EXPECT_EQ(instance::reveal_screenshot(env.app, id, "gone.png").error(), "gone.png not found");
    EXPECT_EQ(instance::delete_screenshot(env.app, "nope", "a.png").error(), "Instance nope not found");
    EXPECT_TRUE(fs::exists(env.game(id) / "options.txt"));
}

namespace {
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
}  // namespace

TEST(ReadImage, DataUrlByExtension) {
    fixture::Env env;
    kit::TempDir d;
    struct Case {
        std::string file, bytes, want;
    } cases[] = {
        {"noext", kPng, "data:image/png;base64,iVBORw0KGgo="},
        {"photo.JPG", "\xFF\xD8\xFF\xE0", "data:image/jpeg;base64,/9j/4A=="},
        {"x.webp", std::string("RIFF\x04\0\0\0WEBP", 12), "data:image/webp;base64,UklGRgQAAABXRUJQ"},
        {"x.gif", "GIF89a", "data:image/gif;base64,R0lGODlh"},
        {"x.bmp", std::string("BM\0\0", 4), "data:image/png;base64,Qk0AAA=="},
        {"x.ico", std::string("\0\0\1\0", 4), "data:image/png;base64,AAABAA=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kit::write_file(d / c.file, c.bytes);
        paths::note_chosen_file(env.app, d / c.file);
        auto r = instance::read_image_b64(env.app, d / c.file);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.want);
    }
    EXPECT_FALSE(instance::read_image_b64(env.app, d / "missing.png"));
}

// Only images, and only where images belong or where the user pointed a file dialog.
TEST(ReadImage, OnlyImagesFromTheirPlacesOrChosenByTheUser) {
    fixture::Env env;
    auto id = env.add();
    kit::TempDir home;
    touch(home / ".ssh" / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
    touch(home / "picture.png", kPng);
    touch(home / "chosen.txt", "plain text");
    touch(home / "chosen.png", kPng);
    touch(env.game(id) / "options.txt", "fov:70");
    touch(env.game(id) / "icon.png", kPng);
    touch(paths::app_data_dir(env.app) / "shortcut-icons" / id / "256.png", kPng);
    paths::note_chosen_file(env.app, home / "chosen.txt");
    paths::note_chosen_file(env.app, home / "chosen.png");
    struct Case {
        fs::path file;
        std::string error;  // empty: shown
    } cases[] = {
        {home / ".ssh" / "id_ed25519", "This file cannot be shown."},
        {home / "picture.png", "This file cannot be shown."},
        {"/etc/passwd", "This file cannot be shown."},
        {home / "chosen.txt", "Not an image file."},
        {env.game(id) / "options.txt", "Not an image file."},
        {home / "chosen.png", ""},
        {env.game(id) / "icon.png", ""},
        {paths::app_data_dir(env.app) / "shortcut-icons" / id / "256.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto r = instance::read_image_b64(env.app, c.file);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(ReadImage, RefusesSecretsFoldersAndHugeFiles) {
    fixture::Env env;
    auto id = env.add();
    kit::TempDir d;
    auto app_data = paths::app_data_dir(env.app);
    touch(app_data / "launcher_profiles.json", "{}");
    fs::create_symlink(app_data / "launcher_profiles.json", d / "innocent.png");
    touch(env.game(id) / "screenshots" / "a.png", kPng);
    fs::create_symlink(app_data / "launcher_profiles.json", env.game(id) / "screenshots" / "sneaky.png");
    for (auto p : {app_data / "launcher_profiles.json", d / "innocent.png",
                   env.game(id) / "screenshots" / ".." / ".." / ".." / ".." / "launcher_profiles.json",
                   env.game(id) / "screenshots" / "sneaky.png"}) {
        SCOPED_TRACE(p.string());
        auto r = instance::read_image_b64(env.app, p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "This file cannot be shown.");
    }
    // Screenshots below the instances folder stay readable.
    EXPECT_TRUE(instance::read_image_b64(env.app, env.game(id) / "screenshots" / "a.png"));
    paths::note_chosen_file(env.app, d.path());
    EXPECT_EQ(instance::read_image_b64(env.app, d.path()).error(), "Not an image file.");
    ::mkfifo((d / "pipe.png").c_str(), 0600);
    paths::note_chosen_file(env.app, d / "pipe.png");
    EXPECT_EQ(instance::read_image_b64(env.app, d / "pipe.png").error(), "Not an image file.");
    {
        std::ofstream big(d / "big.png", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(instance::kMaxImageBytes));
        big.put('x');
    }
    paths::note_chosen_file(env.app, d / "big.png");
    EXPECT_EQ(instance::read_image_b64(env.app, d / "big.png").error(), "The image is too large.");
}
