#include "managed_obs_profile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;
using test_support::read_text;
using test_support::ScopedUmask;
using test_support::TempFolder;
using test_support::write_text;

constexpr std::string_view disabled =
    "Managed OBS authentication or its server was disabled. Restore its managed configuration "
    "before reconnecting.";

const fs::path config_json = fs::path(websocket_config_path);

TEST(ManagedObsProfile, WritesEveryFileByteForByte) {
    ScopedUmask open_umask(0);
    TempFolder folder("veltrano-profile");
    const fs::path root = folder / "runtime";
    ASSERT_TRUE(write_portable_profile(root, 4455));

    const fs::path config = root / "config/obs-studio";
    EXPECT_EQ(read_text(config / "global.ini"),
              "[General]\nLastVersion=486539266\nEnableAutoUpdates=false\n");
    EXPECT_EQ(read_text(config / "global.ini").size(), 56U);
    const std::string user = read_text(config / "user.ini");
    EXPECT_EQ(user.size(), 252U);
    EXPECT_EQ(user,
              "[General]\nFirstRun=true\nLanguage=en-US\n[Basic]\nProfile=Veltrano\n"
              "ProfileDir=Zivar\nSceneCollection=Veltrano\nSceneCollectionFile=Zivar\n"
              "[BasicWindow]\nSysTrayEnabled=true\nSysTrayWhenStarted=true\n"
              "WarnBeforeStartingStream=false\nWarnBeforeStoppingStream=false\n");
    const std::string recordings = (root / "recordings").string();
    const std::string basic = read_text(config / "basic/profiles/Zivar/basic.ini");
    EXPECT_EQ(basic.size(), 306U + recordings.size());
    EXPECT_EQ(basic,
              "[General]\nName=Veltrano\n[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\n"
              "OutputCY=720\nFPSType=0\nFPSCommon=30\n[Output]\nMode=Simple\n[SimpleOutput]\n"
              "StreamEncoder=x264\nVBitrate=2500\nABitrate=160\nPreset=veryfast\n"
              "RecQuality=Small\nRecEncoder=x264\nRecFormat2=mkv\nFilePath=" +
                  recordings + "\n[Audio]\nSampleRate=48000\nChannelSetup=Stereo\n");
    EXPECT_EQ(read_text(config / "basic/profiles/Zivar/service.json"),
              R"({"settings":{"key":"","server":"","use_auth":false},"type":"rtmp_custom"})");
    EXPECT_EQ(read_text(config / "basic/scenes/Zivar.json"),
              R"({"AuxAudioDevice1":{"id":"pulse_input_capture","muted":true,"name":"Microphone",)"
              R"("settings":{"device_id":"default"}},"current_program_scene":"Zivar",)"
              R"("current_scene":"Zivar","name":"Veltrano","scene_order":[{"name":"Zivar"}],)"
              R"("sources":[{"id":"scene","name":"Zivar","settings":{"items":[]}}]})");
    EXPECT_TRUE(fs::exists(root / "portable_mode.txt"));
    EXPECT_EQ(fs::file_size(root / "portable_mode.txt"), 0U);

    const std::string websocket = read_text(root / config_json);
    auto connection = read_managed_connection(root);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(websocket, R"({"alerts_enabled":false,"auth_required":true,"first_load":false,)"
                         R"("server_enabled":true,"server_password":")" +
                             connection->password + R"(","server_port":4455})");
    EXPECT_EQ(connection->port, 4455);
    // Two version-4 UUIDs without hyphens.
    const std::string& password = connection->password;
    ASSERT_EQ(password.size(), 64U);
    EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(password[12], '4');
    EXPECT_EQ(password[44], '4');
    EXPECT_NE(std::string_view("89ab").find(password[16]), std::string_view::npos);
    EXPECT_NE(std::string_view("89ab").find(password[48]), std::string_view::npos);
}

TEST(ManagedObsProfile, FoldersArePrivateAndFilesOwnerOnlyWhateverTheUmask) {
    for (const mode_t mask : {0000, 0022}) {
        ScopedUmask scoped(mask);
        TempFolder folder("veltrano-profile");
        const fs::path root = folder / "runtime";
        ASSERT_TRUE(write_portable_profile(root, 1));
        const fs::path config = root / "config/obs-studio";
        for (const fs::path& path :
             {root, root / "config", config, config / "basic", config / "basic/profiles",
              config / "basic/profiles/Zivar", config / "basic/scenes", config / "plugin_config",
              config / "plugin_config/obs-websocket", root / "recordings"})
            EXPECT_EQ(mode_of(path), 0700) << path;
        for (const fs::path& path :
             {root / config_json, root / "portable_mode.txt", config / "global.ini",
              config / "user.ini", config / "basic/profiles/Zivar/basic.ini",
              config / "basic/profiles/Zivar/service.json", config / "basic/scenes/Zivar.json"})
            EXPECT_EQ(mode_of(path), 0600) << path;
    }
}

TEST(ManagedObsProfile, ASecondWriteReplacesEveryFileWithANewPassword) {
    TempFolder folder("veltrano-profile");
    ASSERT_TRUE(write_portable_profile(folder.path(), 4455));
    auto first = read_managed_connection(folder.path());
    fs::permissions(folder / "config/obs-studio/user.ini", fs::perms(0644));
    write_text(folder / "config/obs-studio/user.ini", std::string(1000, 'x'));
    ASSERT_TRUE(write_portable_profile(folder.path(), 4456));
    auto second = read_managed_connection(folder.path());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->password, second->password);
    EXPECT_EQ(second->port, 4456);
    EXPECT_EQ(fs::file_size(folder / "config/obs-studio/user.ini"), 252U);
    EXPECT_EQ(mode_of(folder / "config/obs-studio/user.ini"), 0600);
}

TEST(ManagedObsProfile, RecordingsPathKeepsItsNameInUtf8) {
    TempFolder folder("veltrano-profile");
    const fs::path root = folder / "Zoë Ångström";
    ASSERT_TRUE(write_portable_profile(root, 4455));
    const std::string basic = read_text(root / "config/obs-studio/basic/profiles/Zivar/basic.ini");
    EXPECT_NE(basic.find("\nFilePath=" + folder.path().string() + "/Zoë Ångström/recordings\n"),
              std::string::npos)
        << basic;
    // A name that is not UTF-8 is written with the replacement character.
    EXPECT_EQ(profile_path_text("/data/a\xff"
                                "b/recordings"),
              "/data/a\xEF\xBF\xBD"
              "b/recordings");
}

TEST(ManagedObsProfile, AFailedWriteGivesTheSystemsMessage) {
    TempFolder folder("veltrano-profile");
    write_text(folder / "file", "in the way");
    auto written = write_portable_profile(folder / "file", 4455);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory (os error 20)");
}

TEST(ManagedObsProfile, TheObs29StepAppendsTheSameSettingsToGlobalIni) {
    TempFolder folder("veltrano-profile");
    ASSERT_TRUE(write_portable_profile(folder.path(), 40123));
    auto connection = read_managed_connection(folder.path());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(add_obs29_compatibility(folder.path()));
    EXPECT_EQ(read_text(folder / "config/obs-studio/global.ini"),
              "[General]\nLastVersion=486539266\nEnableAutoUpdates=false\n"
              "FirstRun=true\nLanguage=en-US\n"
              "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=40123\n"
              "AlertsEnabled=false\nAuthRequired=true\nServerPassword=" +
                  connection->password +
                  "\n[Basic]\nProfile=Veltrano\nProfileDir=Zivar\nSceneCollection=Veltrano\n"
                  "SceneCollectionFile=Zivar\n[BasicWindow]\nSysTrayEnabled=true\n"
                  "SysTrayWhenStarted=true\nWarnBeforeStartingStream=false\n"
                  "WarnBeforeStoppingStream=false\n");
    EXPECT_EQ(mode_of(folder / "config/obs-studio/global.ini"), 0600);
    // The step reads its settings from config.json: without it, it fails.
    TempFolder empty("veltrano-profile");
    auto failed = add_obs29_compatibility(empty.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Cannot read the managed OBS connection settings.");
}

TEST(ManagedObsConnection, ChecksTheSettingsInOrder) {
    const std::string pw32(32, 'p');
    const std::string pw = "\"" + pw32 + "\"";
    auto doc = [](const std::string& port, const std::string& password,
                  const std::string& flags = R"("auth_required":true,"server_enabled":true)") {
        std::string text = "{" + flags;
        if (!port.empty())
            text += ",\"server_port\":" + port;
        if (!password.empty())
            text += ",\"server_password\":" + password;
        return text + "}";
    };
    struct Row {
        std::string text;
        std::string error;  // empty: accepted
        std::uint16_t port = 0;
    };
    const std::vector<Row> rows{
        {doc("4455", pw), "", 4455},
        {doc("1", pw), "", 1},
        {doc("65535", pw), "", 65535},
        {doc("4455", "\"" + std::string(32, '\x7f') + "\""), "", 4455},
        {" \n" + doc("4455", pw) + "\n\t ", "", 4455},
        {doc("0", pw), "Invalid managed OBS port."},
        {doc("65536", pw), "Invalid managed OBS port."},
        {doc("4455.0", pw), "Invalid managed OBS port."},
        {doc("\"4455\"", pw), "Invalid managed OBS port."},
        {doc("-1", pw), "Invalid managed OBS port."},
        {doc("", pw), "Invalid managed OBS port."},
        {"[4455]", "Invalid managed OBS port."},
        {doc("0", "\"short\"", R"("auth_required":false)"), "Invalid managed OBS port."},
        {doc("4455", "\"" + std::string(31, 'p') + "\""), "Invalid managed OBS credentials."},
        {doc("4455", "12345678901234567890123456789012345"), "Invalid managed OBS credentials."},
        {doc("4455", ""), "Invalid managed OBS credentials."},
        {doc("4455", "\"short\"", R"("auth_required":false)"), "Invalid managed OBS credentials."},
        {doc("4455", pw, R"("auth_required":false,"server_enabled":true)"), std::string(disabled)},
        {doc("4455", pw, R"("auth_required":true)"), std::string(disabled)},
        {doc("4455", pw, R"("auth_required":true,"server_enabled":null)"), std::string(disabled)},
        {doc("4455", pw, R"("auth_required":"true","server_enabled":true)"), std::string(disabled)},
        {doc("4455", pw) + " x", "Managed OBS connection settings are invalid."},
        {"{\"server_port\":", "Managed OBS connection settings are invalid."},
        {"", "Managed OBS connection settings are invalid."},
    };
    TempFolder folder("veltrano-connection");
    fs::create_directories((folder / "config/obs-studio/plugin_config/obs-websocket").c_str());
    for (const Row& row : rows) {
        write_text(folder.path() / config_json, row.text);
        auto connection = read_managed_connection(folder.path());
        if (row.error.empty()) {
            ASSERT_TRUE(connection) << row.text << ": " << connection.error();
            EXPECT_EQ(connection->port, row.port) << row.text;
            EXPECT_EQ(connection->password.size(), 32U) << row.text;
        } else {
            ASSERT_FALSE(connection) << row.text;
            EXPECT_EQ(connection.error(), row.error) << row.text;
        }
    }
    EXPECT_EQ(disabled.size(), 109U);
}

TEST(ManagedObsConnection, AnUnreadableFileHasItsOwnMessage) {
    TempFolder folder("veltrano-connection");
    auto missing = read_managed_connection(folder.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot read the managed OBS connection settings.");
    fs::create_directories(folder.path() / config_json);  // a folder in its place
    auto folder_in_place = read_managed_connection(folder.path());
    ASSERT_FALSE(folder_in_place);
    EXPECT_EQ(folder_in_place.error(), "Cannot read the managed OBS connection settings.");
}

}  // namespace
}  // namespace veltrano
